// Blocks in paragraphs, the failure lines, the DOS view of host paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_host.h"
#include "platform/host_path.h"
#include "platform/system.h"
#include "reports/failure.h"
#include "support/entry_fixture.h"

namespace pelvoro::platform {
namespace {

// The count is size / 16 + 1, not a rounding up: 15 bytes fit in one paragraph, but 16 already
// take two. Even the largest size asked here, 65535, gives 4095 + 1 = 4096.
TEST(BlockAllocator, CountsInParagraphsWithOneToSpare) {
    EXPECT_EQ(BlockAllocator::Paragraphs(0), 1U);
    EXPECT_EQ(BlockAllocator::Paragraphs(15), 1U);
    EXPECT_EQ(BlockAllocator::Paragraphs(16), 2U);
    EXPECT_EQ(BlockAllocator::Paragraphs(8192), 513U);
    EXPECT_EQ(BlockAllocator::Paragraphs(40960), 2561U);
    EXPECT_EQ(BlockAllocator::Paragraphs(65535), 4096U);
    FakeHost host;
    System system(host);
    BlockReference block = nullptr;
    EXPECT_EQ(system.allocator.AllocateBlock(block, 8192), 0);
    EXPECT_EQ(host.bytesHeld, 513U * 16U);
    system.allocator.FreeBlock(block);
}

TEST(BlockAllocator, ReleasingIsSafeTwiceAndAFailureLeavesNull) {
    FakeHost host;
    System system(host);
    BlockReference block = nullptr;
    // A request for no bytes still takes one paragraph, so success gives a block that is not null.
    EXPECT_EQ(system.allocator.AllocateBlock(block, 0), 0);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(system.allocator.FreeBlock(block), 0);
    EXPECT_EQ(block, nullptr);
    // FreeBlock has set the caller's reference to null, which is what lets this second call
    // succeed without giving anything back.
    EXPECT_EQ(system.allocator.FreeBlock(block), 0);
    EXPECT_EQ(host.bytesHeld, 0U);

    BlockReference held = nullptr;
    system.allocator.AllocateBlock(held, 100);
    // The failing call below overwrites held with null, so this copy is the one way left to give
    // the first block back.
    BlockReference keep = held;
    host.failAllocation = [](std::size_t bytes, unsigned) {
        return bytes == BlockAllocator::BlockBytes(100);
    };
    EXPECT_NE(system.allocator.AllocateBlock(held, 100), 0);
    EXPECT_EQ(held, nullptr);
    system.allocator.FreeBlock(keep);
}

// Codes 2, 3, 5 and 101 have a text of their own; other codes, such as 4 and 152, fall to the
// general line with the number in it. The texts are compared byte for byte, including the blank
// before some of the line ends.
TEST(CheckIoStatus, NamesTheCauseOnOneLineAndResets) {
    struct Case {
        std::uint16_t code;
        const char* line;
    } cases[] = {{2, "Archivo No Encontrado \r\n"}, {3, "Directorio No Encontrado \r\n"},
                 {5, "Acceso Denegado\r\n"},        {101, "Disco LLeno\r\n"},
                 {4, "Error I/O Nro# 4\r\n"},       {152, "Error I/O Nro# 152\r\n"}};
    for (const auto& c : cases) {
        FakeHost host;
        System system(host);
        system.messages.Open();
        system.Record(c.code);
        // The first check reports the recorded code and clears it, so the second one succeeds. The
        // output is compared after both, which also shows that the line is written just once.
        EXPECT_FALSE(CheckIoStatus(system));
        EXPECT_TRUE(CheckIoStatus(system));
        system.messages.Flush();
        EXPECT_EQ(host.output, c.line);
    }
}

TEST(FatalError, FourLineEndsAndTheFatalExitStatus) {
    FakeHost host;
    System system(host);
    system.messages.Open();
    // FatalError ends the process, so it runs inside ExitStatusOf, which hands back the exit
    // status. The text is expected at the host without a Flush in the test: the fatal path has to
    // send it on before it exits.
    int status = testing::ExitStatusOf([&] { FatalError(system, CountedString()); });
    EXPECT_EQ(status, 2);
    EXPECT_EQ(host.output, "\r\n\r\nReturning to DOS\r\n\r\n");
}

TEST(MessageStream, AFailedWriteEndsTheProcessWithItsCode) {
    FakeHost host;
    host.failStdoutAfter = 0;
    host.stdoutFailure = status::WriteFault;
    System system(host);
    system.messages.Open();
    int status = testing::ExitStatusOf([&] {
        // A short line may stay in the buffer, so the Flush belongs inside the same lambda:
        // whichever of the two calls reaches the host first meets the failure and ends the process
        // there.
        system.messages.WriteLine("hola");
        system.messages.Flush();
    });
    // The local variable does not get in the way of status::WriteFault, because a name before ::
    // is not looked up among variables.
    EXPECT_EQ(status, status::WriteFault);
    EXPECT_NE(host.stdoutFailureReport.find("29"), std::string::npos);
}

TEST(MessageStream, NumbersAreRightAlignedInTheirField) {
    // Against the plain formatting: digits, a minus sign, blanks before them
    // up to the width; the extremes and fields wider than any number.
    const std::int32_t values[] = {0,   1,  9,   10,    99,         100,
                                   101, -1, -10, 12345, 2147483647, -2147483647 - 1};
    for (std::int32_t value : values) {
        // Widths of -1 and 0 ask for no blanks, and a number longer than its field is written
        // whole: 12345 in a width of 3 stays 12345, while -10 in a width of 5 becomes two blanks
        // and -10.
        for (int width = -1; width <= 40; ++width) {
            FakeHost host;
            System system(host);
            system.messages.Open();
            system.messages.WriteNumber(value, width);
            system.messages.Flush();
            std::string expected = std::to_string(value);
            // The size is at least 1, so a negative width fails this test and never reaches the
            // unsigned subtraction, where it would become a huge count.
            if (width > static_cast<int>(expected.size()))
                expected.insert(0, static_cast<std::size_t>(width) - expected.size(), ' ');
            EXPECT_EQ(host.output, expected) << value << " in " << width;
        }
    }
}

TEST(MessageStream, PiecesOfEveryLengthArriveWholeAndInOrder) {
    // Small pieces are copied apart from large ones: every length up to 40,
    // across buffer fills, in the output and in the open line a question shows.
    std::vector<std::string> pieces;
    for (int round = 0; round < 12; ++round) {
        for (std::size_t length = 0; length <= 40; ++length) {
            std::string piece;
            for (std::size_t i = 0; i < length; ++i) {
                // The characters run from '!' to 'z', so no piece holds a line end by accident,
                // and the start shifts with round and length so that a lost or swapped piece
                // shows.
                piece.push_back(static_cast<char>('!' + (round * 41 + length * 7 + i) % 90));
            }
            // Rounds 4 and 9 each end a line. After the last one come 610 bytes of round 9 and 820
            // from each of rounds 10 and 11, an open line of 2250 bytes, well past the 1024 that
            // are shown.
            if (round % 5 == 4 && length == 20) piece += "\r\n";
            pieces.push_back(piece);
        }
    }
    FakeHost host;
    host.keyboardApart = true;
    host.keys = {'N'};
    System system(host);
    system.messages.Open();
    std::string expected;
    for (const auto& piece : pieces) {
        system.messages.Write(piece);
        expected += piece;
    }
    // There is no Flush before this: the output is complete afterwards only if ReadKey sends on
    // what is buffered.
    system.messages.ReadKey(MessageStream::AfterKey::Clear);
    EXPECT_EQ(host.output, expected);
    const std::string openLine = expected.substr(expected.rfind('\n') + 1);
    ASSERT_GT(openLine.size(), 1024U);
    // Pieces written without a kind count as Program, hence one <p> for the whole line. The limit
    // of 1024 applies to the text, not to the markers.
    EXPECT_EQ(host.keyboardScreen, "<p>" + openLine.substr(0, 1024) + "[clear]");
}

TEST(MessageStream, AQuestionShowsTheOpenLineWithItsKinds) {
    // The line after the last line end, in runs of one kind, whatever the
    // writes it came in; at most its first 1024 bytes.
    struct Case {
        std::vector<std::pair<std::string, TextKind>> writes;
        std::string shown;
    };
    const std::string longName(1500, 'N');
    // A lone "\n" ends a line too, and an empty write opens no run. In the third case "Q " takes 2
    // of the 1024 bytes, leaving 1022 for the name, and the "?" falls outside. A text that stops
    // at a line end leaves nothing to show.
    const Case cases[] = {
        {{{"uno\r\n", TextKind::Program},
          {"Sobrescribe ", TextKind::Program},
          {"SAL\\", TextKind::User},
          {"A.TXT", TextKind::Archive},
          {"?", TextKind::Program}},
         "<p>Sobrescribe <u>SAL\\<a>A.TXT<p>?"},
        {{{"viejo", TextKind::Archive},
          {"x\r\nnue", TextKind::Program},
          {"vo\n", TextKind::User},
          {"", TextKind::Archive},
          {" 10%", TextKind::Program}},
         "<p> 10%"},
        {{{"Q ", TextKind::Program}, {longName, TextKind::Archive}, {"?", TextKind::Program}},
         "<p>Q <a>" + longName.substr(0, 1022)},
        {{{"a\r\n", TextKind::Program}}, ""},
    };
    for (const auto& c : cases) {
        FakeHost host;
        host.keyboardApart = true;
        host.keys = {'N'};
        System system(host);
        system.messages.Open();
        for (const auto& [text, kind] : c.writes) system.messages.Write(text, kind);
        // With Echo the expected screen ends with the question itself; the "[clear]" mark of the
        // other tests belongs to Clear.
        system.messages.ReadKey(MessageStream::AfterKey::Echo);
        EXPECT_EQ(host.keyboardScreen, c.shown);
    }
}

TEST(MessageStream, TheOpenLineIsTheSameAcrossFlushesAndOnATerminal) {
    // Lines opened before a buffer fill or an explicit flush, longer than the
    // buffer, with kinds changing across the fill and control bytes from the
    // archive: the question shows the line as written, in buffered output and
    // on a character device alike.
    struct Piece {
        std::string text;
        TextKind kind;
        bool flushAfter = false;
    };
    // The name is 255 bytes long and holds two control bytes, 0x01 and 0x1B; the "[2J" after the
    // second is ordinary text and must come through unchanged.
    std::string controlName = std::string(150, 'n') + "\x01\x1B[2J" + std::string(100, 'm');
    // In the second case the shown part is 500 bytes of p, 4 of the user's "DIR\" and 520 of q,
    // 1024 together, so "late" must not appear.
    const std::vector<std::vector<Piece>> cases = {
        // Opened 6 bytes before the first fill; the name crosses it.
        {{std::string(4086, 'x') + "\r\n", TextKind::Program},
         {"Sobre ", TextKind::Program},
         {controlName, TextKind::Archive},
         {"?", TextKind::Program}},
        // Longer than the buffer, a user run inside it and one past the shown part.
        {{"a\r\n", TextKind::Program},
         {std::string(500, 'p'), TextKind::Program},
         {"DIR\\", TextKind::User},
         {std::string(5000, 'q'), TextKind::Program},
         {"late", TextKind::Archive}},
        // Flushed in the middle of the line, after each kind, and right after a line end.
        {{"old line\r\n", TextKind::Program, true},
         {"Q ", TextKind::Program, true},
         {"OUT\\", TextKind::User, true},
         {"NAME.TXT", TextKind::Archive, true},
         {" ?", TextKind::Program}},
        // The line ends inside the last piece of one kind, after a fill.
        {{std::string(4095, 'y'), TextKind::Archive},
         {"zz\r\nnew ", TextKind::Archive},
         {"line", TextKind::Program}},
    };
    for (bool terminal : {false, true}) {
        for (std::size_t c = 0; c < cases.size(); ++c) {
            FakeHost host;
            host.characterDevice = terminal;
            host.keyboardApart = true;
            host.keys = {'N'};
            System system(host);
            system.messages.Open();
            std::string written;
            // One letter for each byte of written, at the same index, so the kind of a byte can be
            // looked up however the pieces were cut.
            std::string kinds;
            for (const auto& piece : cases[c]) {
                system.messages.Write(piece.text, piece.kind);
                if (piece.flushAfter) system.messages.Flush();
                written += piece.text;
                const char letter = piece.kind == TextKind::Program ? 'p'
                                    : piece.kind == TextKind::User  ? 'u'
                                                                    : 'a';
                kinds.append(piece.text.size(), letter);
            }
            system.messages.ReadKey(MessageStream::AfterKey::Clear);
            // The model: the first 1024 bytes after the last line end, in runs.
            const std::size_t start = written.rfind('\n') + 1;
            const std::size_t length = std::min<std::size_t>(written.size() - start, 1024);
            std::string shown;
            for (std::size_t i = start; i < start + length; ++i) {
                // The first shown byte needs its marker even when the byte before it has the same
                // kind, as in the last case, where the line end and "new " are both Archive.
                // Testing i == start first also keeps i - 1 from being used at index 0.
                if (i == start || kinds[i] != kinds[i - 1])
                    shown += std::string("<") + kinds[i] + ">";
                shown += written[i];
            }
            EXPECT_EQ(host.keyboardScreen, shown + "[clear]")
                << "case " << c << " terminal " << terminal;
            std::string output = written;
            if (!terminal) {
                for (std::size_t i = 0; i < output.size(); ++i) {
                    // Where char is signed, bytes from 0x80 up would be negative and pass for
                    // control bytes without this cast.
                    const auto b = static_cast<unsigned char>(output[i]);
                    if (kinds[i] == 'a' && (b < 0x20 || b == 0x7F)) output[i] = '?';
                }
            }
            EXPECT_EQ(host.output, output) << "case " << c << " terminal " << terminal;
        }
    }
}

// Drive C in either case is dropped and the rest kept, so "c:x" stays relative; drive A is
// refused. The path ends at the first zero byte.
TEST(HostPath, DosPathsBecomeHostPaths) {
    struct Case {
        const char* dos;
        bool ok;
        const char* host;
    } cases[] = {{"OUT\\A.TXT", true, "OUT/A.TXT"},
                 {"a/b\\c", true, "a/b/c"},
                 {"C:\\TMP\\X", true, "/TMP/X"},
                 {"c:x", true, "x"},
                 {"A:\\X", false, ""},
                 {std::string_view("AB\0CD", 5).data(), true, "AB"}};
    for (const auto& c : cases) {
        std::string host;
        std::string_view dos = c.dos;
        // The table keeps a plain pointer, which loses the length, so a view made from it would
        // stop at the zero byte. The five bytes are put back here for the one case that starts
        // with "AB".
        if (dos.starts_with("AB")) dos = std::string_view(c.dos, 5);
        EXPECT_EQ(ToHostPath(dos, host), c.ok) << c.dos;
        if (c.ok) {
            // The host path is compared only on success; what a refused path leaves in it is not
            // laid down here.
            EXPECT_EQ(host, c.host) << c.dos;
        }
    }
}

TEST(HostPath, WildcardsAnywhereInTheText) {
    // The whole view is searched: the star after a zero byte counts, unlike in ToHostPath, which
    // stops there. Bytes such as 0x80 and 0xFF are plain characters.
    const std::pair<std::string_view, bool> cases[] = {
        {"", false},
        {"A.TXT", false},
        {"*", true},
        {"?", true},
        {"SAL\\A?.TXT", true},
        {"NOMBRE.*", true},
        {"*.TX?", true},
        {"A.B\\C", false},
        {std::string_view("A\0*", 3), true},
        {"\x80\xFF.", false},
        {"LARGO_NOMBRE_SIN_COMODINES.EXTENSION", false},
    };
    for (const auto& [text, wild] : cases) EXPECT_EQ(HasWildcards(text), wild) << text;
}

// A pattern with no dot asks for an empty extension, so "*" takes README but not a.txt, while
// "*.*" takes both kinds of name but neither "." nor "..". A "?" stands for one character, so
// "?.txt" refuses ab.txt, and case is ignored.
TEST(HostPath, SearchPatternsMatchNameAndExtensionApart) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {{"*.*", "readme.txt", true}, {"*.*", "README", true},  {"*", "README", true},
                 {"*", "a.txt", false},       {"*.TXT", "b.txt", true}, {"?.txt", "ab.txt", false},
                 {"*.*", ".", false},         {"*.*", "..", false},     {"D*", "datos", true}};
    for (const auto& c : cases)
        EXPECT_EQ(DosPatternMatches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace
}  // namespace pelvoro::platform
