// Chooses the decoder by the entry's method, and judges the CRC-32 of what
// was written against the header's.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "methods/explode.h"
#include "methods/method_context.h"
#include "methods/sliding_window.h"
#include "methods/unreduce.h"
#include "methods/unshrink.h"
#include "platform/counted_string.h"

namespace pelvoro {

class Decompressor {
  public:
    explicit Decompressor(MethodContext& context);

    // Decodes the current entry into the open output file, then the CRC verdict.
    void Decompress(const CountedString& outputDirectory);

  private:
    void CopyStored();
    // After a method could not run: the notice, the skip, and no CRC warning.
    void SkipEntry();
    // The order every table-driven decoder follows: allocate; run only after a
    // successful allocation, otherwise the memory message and the skip; free in
    // either case, since free accepts blocks that were never obtained.
    template <typename Allocate, typename Run, typename Free>
    void RunMethod(Allocate allocate, Run run, Free release, std::string_view memoryMessage) {
        if (allocate()) {
            run();
        } else {
            context_.system.messages.WriteLine(memoryMessage);
            SkipEntry();
        }
        release();
    }

    // Each decoder is made when its method first comes up and kept for the
    // rest of the run: their fast tables are large, and a run that never
    // needs them should not pay for clearing them at start-up.
    template <typename Decoder, typename... Arguments>
    static Decoder& Made(std::optional<Decoder>& decoder, Arguments&... arguments) {
        if (!decoder) decoder.emplace(arguments...);
        return *decoder;
    }

    MethodContext& context_;
    SlidingWindow window_;
    std::optional<UnShrinkDecoder> unShrink_;
    std::optional<UnReduceDecoder> unReduce_;
    std::optional<ExplodeDecoder> explode_;
};

// The 8 hexadecimal digits of v, most significant first, and "h".
CountedString HexLong(std::uint32_t v);

}  // namespace pelvoro
