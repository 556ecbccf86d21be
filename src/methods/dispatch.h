// Chooses the decoder by the entry's method, and judges the CRC-32 of what
// was written against the header's.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "methods/decode_end.h"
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

    // Obtains the current entry's decoder and its tables, printing nothing,
    // and answers whether its method will run: false for a method outside the
    // table and for tables that could not be obtained. Decompress then prints
    // the notice where it always stands; an entry that is not decompressed
    // after all gives the tables back with ReleaseMethod.
    bool PrepareMethod();
    void ReleaseMethod();

    // Decodes the current entry into the open output file, then the CRC
    // verdict. Prepares the method itself when PrepareMethod was not called.
    void Decompress(const CountedString& outputDirectory);

    // The last Decompress: its method ran and the CRC matched.
    bool EntrySound() const { return entrySound_; }

  private:
    enum class Prepared : std::uint8_t { Nothing, Stored, UnShrink, UnReduce, Explode, Unknown };

    void CopyStored();
    // After a method could not run: the notice, the skip, and no CRC warning.
    void SkipEntry();
    // What a method that ended before its compressed data was used up left
    // untaken is passed over, so the next header is read where it stands.
    void PassOverRest();
    // The order every table-driven decoder follows: allocated before (by
    // PrepareMethod); run only after a successful allocation, otherwise the
    // memory message and the skip; free in either case, since free accepts
    // blocks that were never obtained.
    template <typename Decoder, typename Run, typename Free>
    void RunMethod(Decoder* decoder, Run run, Free release, std::string_view memoryMessage) {
        if (decoder != nullptr && ready_) {
            // A fault is reported before anything else is read or written.
            const DecodeEnd end = run(*decoder);
            ReportDecodeEnd(context_, end, StackDepthOf(*decoder));
            PassOverRest();
        } else {
            context_.system.messages.WriteLine(memoryMessage);
            SkipEntry();
        }
        if (decoder != nullptr) release(*decoder);
    }

    template <typename Decoder>
    static std::uint16_t StackDepthOf(const Decoder& decoder) {
        if constexpr (requires { decoder.StackDepth(); }) {
            return decoder.StackDepth();
        } else {
            return 0;
        }
    }

    // Each decoder is made when its method first comes up and kept for the
    // rest of the run: their fast tables are large, and a run that never
    // needs them should not pay for clearing them at start-up. Null when
    // there is no memory for it, which costs the entry as missing tables do.
    template <typename Decoder, typename... Arguments>
    static Decoder* Made(std::unique_ptr<Decoder>& decoder, Arguments&... arguments) {
        if (!decoder) decoder.reset(new (std::nothrow) Decoder(arguments...));
        return decoder.get();
    }

    MethodContext& context_;
    SlidingWindow window_;
    std::unique_ptr<UnShrinkDecoder> unShrink_;
    std::unique_ptr<UnReduceDecoder> unReduce_;
    std::unique_ptr<ExplodeDecoder> explode_;
    Prepared prepared_ = Prepared::Nothing;
    bool ready_ = false;  // the prepared method's tables were all obtained
    bool entrySound_ = false;
};

// A decoder's end as the user sees it: Done prints nothing and returns; a
// fault prints its report and ends the program (stackDepth is UnShrink's,
// shown in its overflow report).
void ReportDecodeEnd(MethodContext& context, DecodeEnd end, std::uint16_t stackDepth = 0);

// Method 0: the entry's compressed bytes copied to the sink, to the budget or
// to the first byte the data no longer has.
void CopyStoredData(CompressedSource& source, OutputSink& sink);

// UnShrink's report of a 256 followed by neither 1 nor 2, and the wait for a
// key: the hook the program gives each shrunk entry's decoder.
void ShowBadControlPrompt(MethodContext& context);

// The 8 hexadecimal digits of v, most significant first, and "h".
CountedString HexLong(std::uint32_t v);

}  // namespace pelvoro
