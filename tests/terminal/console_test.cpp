// The console as a person sees it: the real program in a tmux pane, keys typed
// with send-keys, the screen read with capture-pane. The transcripts of the
// other tests prove the bytes of the message stream; these prove the screen,
// the keyboard and the terminal's mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/mini_zip.h"
#include "terminal/terminal_session.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro::testing {
namespace {

namespace fs = std::filesystem;

#define REQUIRE_TMUX()                                                               \
    if (!TmuxAvailable()) {                                                          \
        GTEST_SKIP() << "tmux is not installed: the terminal tests need it on PATH"; \
    }

const std::string Banner =
    "\r\nPelVORO   DesCompacta Archivos ZIP - Corvaneta\r\nAbril 1994\r\n\r\n";
const std::string Done = "rc=0 tty=same";
constexpr std::size_t Block = 8192;  // the program reads its archive in blocks of this size

std::vector<std::uint8_t> Filler(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

void WriteArchive(const fs::path& path, const MiniZip& zip) {
    WriteFile(path, Text(zip.Bytes()));
}

std::string Question(const std::string& path) {
    return "ADVERTENCIA: " + path + " Ya Existe.  Reemplaza (S/N)? ";
}

std::string TrimmedRight(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// A large stored entry read through a FIFO: 14 blocks hold the header (37
// bytes) and the data up to byte 114651, where the program waits. Of 200000
// bytes a display comes every 20000, so the last one shown is that of byte
// 100001: 50%.
const std::vector<std::uint8_t> LargeData = Filler(200000);
const std::vector<std::uint8_t> LargeArchive = MiniZip().Add("BIG.DAT", LargeData).Bytes();
constexpr std::size_t HalfOfLarge = 14 * Block;

// The same screens whether the terminal takes cursor sequences or, with
// TERM=dumb, only backspaces and blanks.
struct TerminalKind {
    const char* label;
    std::string command;  // what runs the program
};

const std::vector<TerminalKind> TerminalKinds = {{"capable", "./p"}, {"dumb", "env TERM=dumb ./p"}};

class OnEitherTerminal : public ::testing::TestWithParam<TerminalKind> {};

TEST_P(OnEitherTerminal, ThePercentageIsShownMidWayAndReplacedInPlaceByListo) {
    REQUIRE_TMUX();
    Scratch scratch(std::string("progress-") + GetParam().label);
    ArchiveFifo fifo(scratch.dir / "BIG.ZIP");
    Pane pane(scratch.dir, 80, 24);
    ASSERT_TRUE(pane.Started());
    pane.Run("t " + GetParam().command + " BIG.ZIP");
    ASSERT_TRUE(fifo.Connect());
    ASSERT_TRUE(fifo.Write(LargeArchive, 0, HalfOfLarge));

    // The percentage stands in the last four columns of the status line, the
    // cursor right behind it.
    ASSERT_TRUE(pane.WaitForText("\nPelVorondo: BIG.DAT ... 50%\n")) << pane.Screen();
    int row = RowStarting(pane.Rows(), "PelVorondo: ");
    EXPECT_EQ(pane.Cursor(), std::make_pair(27, row));

    ASSERT_TRUE(fifo.Write(LargeArchive, HalfOfLarge, LargeArchive.size()));
    fifo.Close();
    ASSERT_TRUE(pane.WaitForText("rc=")) << pane.Screen();
    auto rows = pane.Rows();
    EXPECT_EQ(rows[static_cast<std::size_t>(row)], "PelVorondo: BIG.DAT ... Listo");
    EXPECT_EQ(rows[static_cast<std::size_t>(row) + 1], Done);
    EXPECT_EQ(ReadFile(scratch.dir / "BIG.DAT"), Text(LargeData));
}

// With -p the message stream is standard error: on the terminal it is drawn
// as standard output is in other runs, while the entry's bytes go to the file.
TEST(Console, PipedEntriesLeaveTheStatusLineOnTheTerminalOfStandardError) {
    REQUIRE_TMUX();
    Scratch scratch("pipe-progress");
    ArchiveFifo fifo(scratch.dir / "BIG.ZIP");
    Pane pane(scratch.dir, 80, 24);
    ASSERT_TRUE(pane.Started());
    pane.Run("t ./p -p BIG.ZIP > piped.bin");
    ASSERT_TRUE(fifo.Connect());
    ASSERT_TRUE(fifo.Write(LargeArchive, 0, HalfOfLarge));
    ASSERT_TRUE(pane.WaitForText("\nPelVorondo: BIG.DAT ... 50%\n")) << pane.Screen();
    int row = RowStarting(pane.Rows(), "PelVorondo: ");
    EXPECT_EQ(pane.Cursor(), std::make_pair(27, row));

    ASSERT_TRUE(fifo.Write(LargeArchive, HalfOfLarge, LargeArchive.size()));
    fifo.Close();
    ASSERT_TRUE(pane.WaitForText("rc=")) << pane.Screen();
    auto rows = pane.Rows();
    EXPECT_EQ(rows[static_cast<std::size_t>(row)], "PelVorondo: BIG.DAT ... Listo");
    EXPECT_EQ(rows[static_cast<std::size_t>(row) + 1], Done);
    EXPECT_EQ(ReadFile(scratch.dir / "piped.bin"), Text(LargeData));
    EXPECT_FALSE(std::filesystem::exists(scratch.dir / "BIG.DAT"));
}

struct WrapCase {
    const char* label;
    int width;
    std::string entryName;
    // The rows from the status line's first on, after the run.
    std::vector<std::string> rows;
};

void PrintTo(const WrapCase& c, std::ostream* out) {
    *out << c.label;
}
void PrintTo(const TerminalKind& c, std::ostream* out) {
    *out << c.label;
}

class StatusLineWrap : public ::testing::TestWithParam<std::tuple<WrapCase, TerminalKind>> {};

TEST_P(StatusLineWrap, EndsWithListoWhereTheCursorArithmeticPutsIt) {
    REQUIRE_TMUX();
    const auto& [c, terminal] = GetParam();
    Scratch scratch(std::string(c.label) + "-" + terminal.label);
    WriteArchive(scratch.dir / "W.ZIP", MiniZip().Add(c.entryName, Filler(1000)));
    Pane pane(scratch.dir, c.width, 30);
    ASSERT_TRUE(pane.Started());
    pane.Run("t " + terminal.command + " W.ZIP");
    ASSERT_TRUE(pane.WaitForText(Done)) << pane.Screen();

    auto rows = pane.Rows();
    int banner = RowStarting(rows, "Abril 1994");
    ASSERT_GE(banner, 0) << pane.Screen();
    std::vector<std::string> shown(rows.begin() + banner + 2,
                                   rows.begin() + banner + 2 + static_cast<long>(c.rows.size()));
    EXPECT_EQ(shown, c.rows) << pane.Screen();
    EXPECT_EQ(rows[static_cast<std::size_t>(banner) + 2 + c.rows.size()], Done);
    EXPECT_EQ(pane.Screen().find('%'), std::string::npos) << pane.Screen();
}

// "PelVorondo: STATUS-LINE-WRAP.DAT ...    " has 40 characters; the width
// decides where the cursor stands after it.
const std::string Long = "STATUS-LINE-WRAP.DAT";
INSTANTIATE_TEST_SUITE_P(
    Widths, StatusLineWrap,
    ::testing::Combine(
        ::testing::Values(
            WrapCase{"wide", 50, Long, {"PelVorondo: STATUS-LINE-WRAP.DAT ... Listo"}},
            // Column 11 of the second row: the field is there, four columns back.
            WrapCase{"column11", 30, Long, {"PelVorondo: STATUS-LINE-WRAP.D", "AT ... Listo"}},
            // Column 5: the move to column 1 is still on the screen.
            WrapCase{"column5", 36, Long, {"PelVorondo: STATUS-LINE-WRAP.DAT ...", " Listo"}},
            // Columns 4 and 3: no move; the percentage and " Listo" stand where
            // the cursor is.
            WrapCase{"column4", 37, Long, {"PelVorondo: STATUS-LINE-WRAP.DAT ...", "    Listo"}},
            WrapCase{"column3", 38, Long, {"PelVorondo: STATUS-LINE-WRAP.DAT ...", "   Listo"}},
            // The line fills the row exactly: the cursor is in column 1 of the
            // next row, as on the DOS screen, although the terminal holds the wrap.
            WrapCase{"exact", 40, Long, {"PelVorondo: STATUS-LINE-WRAP.DAT ...", " Listo"}},
            // Code page 437 bytes take one column each, and an escape byte in a
            // name is shown, never obeyed (here it would clear the screen).
            WrapCase{
                "codepage", 30, "CAF\x82\x1b[2J.TXT", {"PelVorondo: CAFé←[2J.TXT ...", "   Listo"}},
            // Backspaces in a name would make EVIL.SH read GOOD.TXT; each is
            // shown as its glyph.
            WrapCase{"backspaces",
                     50,
                     "EVIL.SH\b\b\b\b\b\b\bGOOD.TXT",
                     {"PelVorondo: EVIL.SH◘◘◘◘◘◘◘GOOD.TXT ... Listo"}}),
        ::testing::ValuesIn(TerminalKinds)),
    [](const auto& p) {
        return std::string(std::get<0>(p.param).label) + "_" + std::get<1>(p.param).label;
    });

TEST(Console, RedirectedOutputHoldsTheMessageStreamWhileTheQuestionIsAlsoOnTheTerminal) {
    REQUIRE_TMUX();
    Scratch scratch("redirected");
    WriteFile(scratch.dir / "Q.TXT", "old");
    WriteArchive(scratch.dir / "Q.ZIP", MiniZip().Add("Q.TXT", Bytes("new data!\n")));
    Pane pane(scratch.dir, 80, 24);
    ASSERT_TRUE(pane.Started());
    // Standard input is empty too: only the terminal can answer S.
    pane.Run("t ./p Q.ZIP > out.txt < /dev/null");
    ASSERT_TRUE(WaitUntil([&] {
        return ReadFile(scratch.dir / "out.txt").find(Question("Q.TXT")) != std::string::npos;
    }));
    pane.Literal("s");
    ASSERT_TRUE(pane.WaitForText("rc=")) << pane.Screen();

    // Ten bytes: a display at each, no cursor move, nothing but the stream.
    EXPECT_EQ(ReadFile(scratch.dir / "out.txt"),
              Banner + Question("Q.TXT") +
                  "s\r\nPelVorondo: Q.TXT ...      0% 10% 20% 30% 40% 50%" +
                  " 60% 70% 80% 90% Listo\r\n");
    // The screen shows the question and its answer, and nothing else of the
    // stream: the user does not wait before a blank screen.
    auto rows = pane.Rows();
    EXPECT_EQ(rows[0], "$ t ./p Q.ZIP > out.txt < /dev/null");
    EXPECT_EQ(rows[1], Question("Q.TXT") + "s");
    EXPECT_EQ(rows[2], Done);
    EXPECT_EQ(ReadFile(scratch.dir / "Q.TXT"), "new data!\n");
}

struct Answer {
    bool named;        // a tmux key name rather than literal text
    std::string key;   //
    std::string echo;  // what the program shows after the question
    bool extracts;     // the existing file is replaced
};

TEST(Console, TheQuestionTakesOneKeyAndOnlySMeansYes) {
    REQUIRE_TMUX();
    const std::vector<Answer> answers = {
        {false, "s", "s", true},    {false, "S", "S", true},      {false, "n", "n", false},
        {true, "Enter", "", false}, {true, "Escape", "←", false}, {true, "Up", "", false},
        {true, "F1", "", false},    {true, "F5", "", false},      {false, "ñ", "ñ", false},
        {false, "s", "s", true},
    };
    Scratch scratch("answers");
    MiniZip zip;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        std::string name = "K" + std::to_string(i) + ".TXT";
        WriteFile(scratch.dir / name, "old");
        zip.Add(name, Bytes("new " + name));
    }
    WriteArchive(scratch.dir / "K.ZIP", zip);
    Pane pane(scratch.dir, 80, 40);
    ASSERT_TRUE(pane.Started());
    pane.Run("t ./p K.ZIP");

    // Each key is sent only once its question is on the screen: a byte left
    // over from an escape sequence would answer the next question itself.
    for (std::size_t i = 0; i < answers.size(); ++i) {
        ASSERT_TRUE(pane.WaitForText(TrimmedRight(Question("K" + std::to_string(i) + ".TXT"))))
            << pane.Screen();
        if (answers[i].named) {
            pane.Key(answers[i].key);
        } else {
            pane.Literal(answers[i].key);
        }
    }
    ASSERT_TRUE(pane.WaitForText("rc=")) << pane.Screen();

    auto rows = pane.Rows();
    std::size_t at = static_cast<std::size_t>(RowStarting(rows, "ADVERTENCIA: "));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        std::string name = "K" + std::to_string(i) + ".TXT";
        SCOPED_TRACE(answers[i].key);
        ASSERT_LT(at, rows.size());
        EXPECT_EQ(rows[at++], TrimmedRight(Question(name) + answers[i].echo));
        if (answers[i].extracts) {
            EXPECT_EQ(rows[at++], "PelVorondo: " + name + " ... Listo");
        }
        EXPECT_EQ(ReadFile(scratch.dir / name), answers[i].extracts ? "new " + name : "old");
    }
    EXPECT_EQ(rows[at], Done);
}

struct BreakCase {
    const char* label;
    std::string key;
    std::string shown;
};

void PrintTo(const BreakCase& c, std::ostream* out) {
    *out << c.label;
}

class BreakAtQuestion : public ::testing::TestWithParam<BreakCase> {};

TEST_P(BreakAtQuestion, EndsWithStatus255AndRestoresTheTerminal) {
    REQUIRE_TMUX();
    Scratch scratch(GetParam().label);
    WriteFile(scratch.dir / "Q.TXT", "old");
    WriteArchive(scratch.dir / "Q.ZIP", MiniZip().Add("Q.TXT", Bytes("new")));
    Pane pane(scratch.dir, 80, 24);
    ASSERT_TRUE(pane.Started());
    pane.Run("t ./p Q.ZIP");
    ASSERT_TRUE(pane.WaitForText(TrimmedRight(Question("Q.TXT")))) << pane.Screen();
    pane.Key(GetParam().key);
    ASSERT_TRUE(pane.WaitForText("rc=")) << pane.Screen();

    auto rows = pane.Rows();
    int row = RowStarting(rows, "ADVERTENCIA: ");
    ASSERT_GE(row, 0);
    EXPECT_EQ(rows[static_cast<std::size_t>(row)], Question("Q.TXT") + GetParam().shown);
    EXPECT_EQ(rows[static_cast<std::size_t>(row) + 1], "rc=255 tty=same");
    EXPECT_EQ(ReadFile(scratch.dir / "Q.TXT"), "old");

    // The terminal itself echoes again: a line typed to head shows twice,
    // once as typed and once as head's output.
    pane.Literal("echo ready; head -n1");
    pane.Key("Enter");
    ASSERT_TRUE(pane.WaitForText("\nready\n")) << pane.Screen();
    pane.Literal("typed");
    pane.Key("Enter");
    EXPECT_TRUE(pane.WaitForText("\nready\ntyped\ntyped\n")) << pane.Screen();
}

INSTANTIATE_TEST_SUITE_P(Keys, BreakAtQuestion,
                         ::testing::Values(BreakCase{"ctrlC", "C-c", "^C"},
                                           BreakCase{"ctrlBackslash", "C-\\", "^\\"}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(Console, BreakDuringExtractionFlushesTheRedirectedStream) {
    REQUIRE_TMUX();
    Scratch scratch("break-extraction");
    ArchiveFifo fifo(scratch.dir / "BIG.ZIP");
    Pane pane(scratch.dir, 80, 24);
    ASSERT_TRUE(pane.Started());
    pane.Run("t ./p BIG.ZIP > out.txt");
    ASSERT_TRUE(fifo.Connect());
    ASSERT_TRUE(fifo.Write(LargeArchive, 0, HalfOfLarge));
    // Output reaches the file in blocks: 13 of them mean the program is past
    // byte 100001 and has put the 50% display into its message buffer.
    ASSERT_TRUE(WaitUntil([&] {
        std::error_code error;
        return fs::file_size(scratch.dir / "BIG.DAT", error) >= 13 * Block && !error;
    }));
    pane.Key("C-c");
    ASSERT_TRUE(pane.WaitForText("rc=")) << pane.Screen();

    EXPECT_EQ(pane.Rows()[1], "rc=255 tty=same");
    EXPECT_EQ(ReadFile(scratch.dir / "out.txt"),
              Banner + "PelVorondo: BIG.DAT ...      0% 10% 20% 30% 40% 50%");
}

// Codes of 9 bits: 97, then 256 followed by 3 (neither a wider code nor a
// clear), then 98 until the data is 90000 bytes long. The first display comes
// at the first byte; the next would need 9000 bytes, more than one block.
std::vector<std::uint8_t> PlainOfShrunk() {
    std::vector<std::uint8_t> plain{'a'};
    plain.insert(plain.end(), 79997, 'b');
    return plain;
}
std::vector<std::uint8_t> ShrunkWithBadControl(std::size_t literalB) {
    zipwriter::BitWriter w;
    w.Put(97, 9);                                             // the literal a
    w.Put(256, 9);                                            // the control code
    w.Put(3, 9);                                              // followed by neither 1 nor 2
    for (std::size_t i = 0; i < literalB; ++i) w.Put(98, 9);  // the literal b
    return w.Finish();
}
MiniEntry ShrunkEntry(const std::vector<std::uint8_t>& compressed,
                      const std::vector<std::uint8_t>& plain) {
    return MiniEntry{.name = "S.TXT",
                     .data = compressed,
                     .method = 1,
                     .crc = zipwriter::Crc32(plain),
                     .uncompressedSize = static_cast<std::uint32_t>(plain.size())};
}

TEST_P(OnEitherTerminal, TheUnShrinkPromptWaitsForAKeyAndLeavesItsRowEmpty) {
    REQUIRE_TMUX();
    Scratch scratch(std::string("unshrink-") + GetParam().label);
    auto plain = PlainOfShrunk();
    auto archive = MiniZip().Add(ShrunkEntry(ShrunkWithBadControl(79997), plain)).Bytes();
    ArchiveFifo fifo(scratch.dir / "S.ZIP");
    Pane pane(scratch.dir, 80, 24);
    ASSERT_TRUE(pane.Started());
    pane.Run("t " + GetParam().command + " S.ZIP");
    ASSERT_TRUE(fifo.Connect());
    ASSERT_TRUE(fifo.Write(archive, 0, Block));

    const std::string prompt = "Oprima Una Tecla Para Continuar ...";
    ASSERT_TRUE(pane.WaitForText(prompt)) << pane.Screen();
    auto rows = pane.Rows();
    int y = RowStarting(rows, prompt);
    ASSERT_GE(y, 3);
    auto row = [&](int i) { return rows[static_cast<std::size_t>(i)]; };
    EXPECT_EQ(row(y - 3), "PelVorondo: S.TXT ...  0%");
    EXPECT_EQ(row(y - 2), "Codigo 256 no seguido por 1 o 2 !");
    EXPECT_EQ(row(y - 1), "");
    EXPECT_EQ(pane.Cursor(), std::make_pair(35, y));

    // Any key; then the program decodes up to the end of the block and waits.
    pane.Literal("x");
    ASSERT_TRUE(pane.WaitFor([&](const std::string& s) {
        return s.find(prompt) == std::string::npos;
    })) << pane.Screen();
    rows = pane.Rows();
    EXPECT_EQ(row(y), "");
    EXPECT_EQ(row(y - 2), "Codigo 256 no seguido por 1 o 2 !");
    EXPECT_EQ(pane.Cursor(), std::make_pair(0, y));

    ASSERT_TRUE(fifo.Write(archive, Block, archive.size()));
    fifo.Close();
    ASSERT_TRUE(pane.WaitForText("rc=")) << pane.Screen();
    rows = pane.Rows();
    EXPECT_EQ(row(y), " Listo");
    EXPECT_EQ(row(y + 1), Done);
    EXPECT_EQ(ReadFile(scratch.dir / "S.TXT"), Text(plain));
}

TEST_P(OnEitherTerminal, AUtf8OutputDirectoryReadsAsTyped) {
    REQUIRE_TMUX();
    Scratch scratch(std::string("utf8-") + GetParam().label);
    std::filesystem::create_directory(scratch.dir / "año");
    WriteArchive(scratch.dir / "W.ZIP", MiniZip().Add("W.DAT", Filler(1000)));
    Pane pane(scratch.dir, 40, 24);
    ASSERT_TRUE(pane.Started());
    pane.Run("t " + GetParam().command + " W.ZIP año");
    ASSERT_TRUE(pane.WaitForText(Done)) << pane.Screen();
    // Counted in bytes, the directory would put " Listo" one column right.
    auto rows = pane.Rows();
    int row = RowStarting(rows, "PelVorondo: ");
    ASSERT_GE(row, 0) << pane.Screen();
    EXPECT_EQ(rows[static_cast<std::size_t>(row)], "PelVorondo: año\\W.DAT ... Listo");
    EXPECT_EQ(ReadFile(scratch.dir / "año" / "W.DAT"), Text(Filler(1000)));
}

INSTANTIATE_TEST_SUITE_P(Terminals, OnEitherTerminal, ::testing::ValuesIn(TerminalKinds),
                         [](const auto& p) { return std::string(p.param.label); });

// Without any terminal (CI, cron, a service) a key is a byte of standard
// input and its end a key without a character; nothing waits on a terminal,
// and standard output never receives a cursor sequence.
struct DetachedCase {
    const char* label;
    bool shrunk;         // the UnShrink prompt, else the overwrite question
    std::string input;   // standard input
    std::string output;  // the exact standard output, when given
    std::string file;    // the entry's file afterwards
};

void PrintTo(const DetachedCase& c, std::ostream* out) {
    *out << c.label;
}

class WithoutTerminal : public ::testing::TestWithParam<DetachedCase> {};

TEST_P(WithoutTerminal, NeverWaitsAndWritesOnlyTheMessageStream) {
    const DetachedCase& c = GetParam();
    Scratch scratch(c.label);
    std::vector<std::uint8_t> plain{'a', 'b'};
    if (c.shrunk) {
        auto compressed = ShrunkWithBadControl(1);
        WriteArchive(scratch.dir / "X.ZIP", MiniZip().Add(ShrunkEntry(compressed, plain)));
    } else {
        WriteFile(scratch.dir / "S.TXT", "old");
        WriteArchive(scratch.dir / "X.ZIP", MiniZip().Add("S.TXT", Bytes("new data!\n")));
    }
    DetachedRun run = RunWithoutTerminal(scratch.dir, {"X.ZIP"}, c.input);
    ASSERT_TRUE(run.finished) << "the program waited for a key it cannot get";
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
    if (!c.output.empty()) {
        EXPECT_EQ(run.output, c.output);
    }
    if (c.shrunk) {
        EXPECT_NE(run.output.find("\r\nCodigo 256 no seguido por 1 o 2 !\r\n\r\n"
                                  "Oprima Una Tecla Para Continuar ..."),
                  std::string::npos);
    }
    EXPECT_EQ(ReadFile(scratch.dir / "S.TXT"), c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, WithoutTerminal,
    ::testing::Values(
        // The end of input answers the key without a character, echoed as such.
        DetachedCase{"noInput", false, "",
                     Banner + Question("S.TXT") + std::string(1, '\0') + "\r\n", "old"},
        DetachedCase{"inputS", false, "s",
                     Banner + Question("S.TXT") +
                         "s\r\nPelVorondo: S.TXT ...      0% 10% 20% 30% 40% 50% 60% 70% 80% "
                         "90% Listo\r\n",
                     "new data!\n"},
        DetachedCase{"unshrinkPrompt", true, "", "", "ab"}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace pelvoro::testing
