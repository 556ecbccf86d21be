// What the terminal receives, byte for byte, from the real program on a
// pseudo-terminal of the test's own: names that hold control bytes, a
// terminal without cursor sequences, the question when standard output goes
// elsewhere, the user's UTF-8 paths, and the terminal's mode after a signal.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/mini_zip.h"
#include "terminal/terminal_session.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string Banner =
    "\r\nPelVORO   DesCompacta Archivos ZIP - Corvaneta\r\nAbril 1994\r\n\r\n";

std::string Question(const std::string& path) {
    return "ADVERTENCIA: " + path + " Ya Existe.  Reemplaza (S/N)? ";
}

void WriteArchive(const fs::path& path, const MiniZip& zip) {
    WriteFile(path, Text(zip.Bytes()));
}

// The bytes left when the program's own cursor sequences are taken out.
std::string WithoutCursorSequences(const std::string& text) {
    std::string rest;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\x1b[") == 0) {
            std::size_t end = text.find_first_not_of("0123456789", i + 2);
            if (end != std::string::npos &&
                std::string_view("GKM").find(text[end]) != std::string_view::npos) {
                i = end;
                continue;
            }
        }
        rest.push_back(text[i]);
    }
    return rest;
}

bool HasControlBesidesLineEnds(const std::string& text) {
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\r' && c != '\n') || c == 0x7F) return true;
    }
    return false;
}

struct NameCase {
    std::string name;   // as stored in the archive
    std::string shown;  // its glyphs on the terminal
    std::string file;   // in the redirected stream
};

// Each control byte a name may hold, between two letters.
const std::vector<NameCase> ControlNames = {
    {"A\bB.TXT", "A\u25D8B.TXT", "A?B.TXT"},   {"C\rD.TXT", "C\u266AD.TXT", "C?D.TXT"},
    {"E\nF.TXT", "E\u25D9F.TXT", "E?F.TXT"},   {"G\tH.TXT", "G\u25CBH.TXT", "G?H.TXT"},
    {"I\aJ.TXT", "I\u2022J.TXT", "I?J.TXT"},   {"K\x1bL.TXT", "K\u2190L.TXT", "K?L.TXT"},
    {"M\x7fN.TXT", "M\u2302N.TXT", "M?N.TXT"}, {"O\x01P.TXT", "O\u263AP.TXT", "O?P.TXT"},
};

MiniZip ControlNameArchive() {
    MiniZip zip;
    for (const auto& c : ControlNames) zip.Add(c.name, Bytes("x"));
    return zip;
}

TEST(NamesOnTheTerminal, EveryControlByteOfANameIsAGlyphNeverACommand) {
    Scratch scratch("control-names");
    WriteArchive(scratch.dir / "N.ZIP", ControlNameArchive());
    PtyRun run(scratch.dir, {.arguments = {"N.ZIP"}});
    ASSERT_TRUE(run.Started());
    ASSERT_EQ(run.Finish(), 0) << run.received;
    for (const auto& c : ControlNames) {
        EXPECT_NE(run.received.find("PelVorondo: " + c.shown + " ...    "), std::string::npos)
            << c.file << "\n"
            << run.received;
        EXPECT_EQ(ReadFile(scratch.dir / c.name), "x") << c.file;  // the name on disk is unchanged
    }
    // Nothing but the program's line ends and cursor moves steers the terminal.
    EXPECT_FALSE(HasControlBesidesLineEnds(WithoutCursorSequences(run.received))) << run.received;
}

TEST(NamesOnTheTerminal, RedirectedOutputHoldsAQuestionMarkForEachControlByte) {
    Scratch scratch("control-names-redirected");
    WriteArchive(scratch.dir / "N.ZIP", ControlNameArchive());
    PtyRun run(scratch.dir, {.arguments = {"N.ZIP"}, .stdoutFile = "out.txt"});
    ASSERT_TRUE(run.Started());
    ASSERT_EQ(run.Finish(), 0);
    std::string expected = Banner;
    for (const auto& c : ControlNames) {
        expected += "PelVorondo: " + c.file + " ...      0% Listo\r\n";
    }
    EXPECT_EQ(ReadFile(scratch.dir / "out.txt"), expected);
    EXPECT_EQ(run.received, "");  // no question was asked: the terminal shows nothing
}

// The percentages of a 1000-byte entry, as a terminal without cursor
// sequences receives them: four backspaces before each, and the completion
// clears the last one with blanks.
std::string DumbStatusLine(const std::string& path) {
    std::string line = "PelVorondo: " + path + " ...    ";
    for (int percent = 0; percent <= 90; percent += 10) {
        std::string number = std::to_string(percent);
        line += "\b\b\b\b" + std::string(3 - number.size(), ' ') + number + "%";
    }
    return line + "\b\b\b\b    \b\b\b\b Listo\r\n";
}

struct TermCase {
    const char* label;
    const char* term;  // nullptr: unset
};

void PrintTo(const TermCase& c, std::ostream* out) {
    *out << c.label;
}

class WithoutCursorControls : public ::testing::TestWithParam<TermCase> {};

TEST_P(WithoutCursorControls, PercentagesAreReplacedWithBackspacesAndBlanks) {
    Scratch scratch(GetParam().label);
    std::vector<std::uint8_t> data(1000, 'd');
    WriteArchive(scratch.dir / "W.ZIP", MiniZip().Add("W.DAT", data));
    PtyRun run(scratch.dir, {.arguments = {"W.ZIP"}, .term = GetParam().term});
    ASSERT_TRUE(run.Started());
    ASSERT_EQ(run.Finish(), 0);
    EXPECT_EQ(run.received, Banner + DumbStatusLine("W.DAT"));
    EXPECT_EQ(run.received.find('\x1b'), std::string::npos);
}

// 9-bit codes: the literal a, the control code 256 followed by 3 (neither 1
// nor 2), the literal b: the UnShrink prompt, then the end of the entry.
MiniZip BadControlArchive() {
    zipwriter::BitWriter bits;
    bits.Put(97, 9).Put(256, 9).Put(3, 9).Put(98, 9);
    std::vector<std::uint8_t> plain = Bytes("ab");
    return MiniZip().Add(MiniEntry{.name = "S.TXT",
                                   .data = bits.Finish(),
                                   .method = 1,
                                   .crc = zipwriter::Crc32(plain),
                                   .uncompressedSize = 2});
}

TEST_P(WithoutCursorControls, TheDeletedPromptIsClearedWithBlanks) {
    Scratch scratch(std::string(GetParam().label) + "-prompt");
    WriteArchive(scratch.dir / "S.ZIP", BadControlArchive());
    PtyRun run(scratch.dir, {.arguments = {"S.ZIP"}, .term = GetParam().term});
    ASSERT_TRUE(run.Started());
    const std::string prompt = "Oprima Una Tecla Para Continuar ...";
    ASSERT_TRUE(run.WaitFor(prompt)) << run.received;
    run.Type("x");
    ASSERT_EQ(run.Finish(), 0);
    // Five bytes, a display each (the bit reader fetches a byte as soon as
    // the last one is used up, so four come before the bad control value);
    // the prompt's row is blanked and the rest of the entry goes on at its
    // start.
    EXPECT_EQ(run.received,
              Banner + "PelVorondo: S.TXT ...    \b\b\b\b  0%\b\b\b\b 20%\b\b\b\b 40%\b\b\b\b 60%" +
                  "\r\nCodigo 256 no seguido por 1 o 2 !\r\n\r\n" + prompt + "\r" +
                  std::string(prompt.size(), ' ') + "\r" + " 80%\b\b\b\b    \b\b\b\b Listo\r\n")
        << run.received;
    EXPECT_EQ(ReadFile(scratch.dir / "S.TXT"), "ab");
}

INSTANTIATE_TEST_SUITE_P(Terms, WithoutCursorControls,
                         ::testing::Values(TermCase{"dumb", "dumb"}, TermCase{"empty", ""},
                                           TermCase{"unset", nullptr}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(QuestionApart, IsShownOnTheTerminalWhileStandardOutputGoesToAFile) {
    Scratch scratch("question-apart");
    const std::string name = "Q\x1b.TXT";
    WriteFile(scratch.dir / name, "old");
    WriteArchive(scratch.dir / "Q.ZIP", MiniZip().Add(name, Bytes("new")));
    PtyRun run(scratch.dir, {.arguments = {"Q.ZIP"}, .stdoutFile = "out.txt"});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitFor("(S/N)? ")) << run.received;
    run.Type("s");
    ASSERT_EQ(run.Finish(), 0);
    // The terminal shows the question, the name in glyphs, and the answer;
    // the stream is unchanged, the name's control byte a question mark.
    EXPECT_EQ(run.received, Question("Q\u2190.TXT") + "s\r\n");
    EXPECT_EQ(
        ReadFile(scratch.dir / "out.txt"),
        Banner + Question("Q?.TXT") + "s\r\nPelVorondo: Q?.TXT ...      0% 33% 67% Listo\r\n");
    EXPECT_EQ(ReadFile(scratch.dir / name), "new");
}

TEST(QuestionApart, ABreakKeyEndsTheLineShownThere) {
    Scratch scratch("question-apart-break");
    WriteFile(scratch.dir / "Q.TXT", "old");
    WriteArchive(scratch.dir / "Q.ZIP", MiniZip().Add("Q.TXT", Bytes("new")));
    PtyRun run(scratch.dir, {.arguments = {"Q.ZIP"}, .stdoutFile = "out.txt"});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitFor("(S/N)? ")) << run.received;
    run.Type("\x03");
    EXPECT_EQ(run.Finish(), 255);
    EXPECT_EQ(run.received, Question("Q.TXT") + "^C\r\n");
    EXPECT_TRUE(run.ModeAsBefore());
    EXPECT_EQ(ReadFile(scratch.dir / "Q.TXT"), "old");
}

TEST(QuestionApart, TheUnShrinkPromptIsShownAndThenCleared) {
    Scratch scratch("prompt-apart");
    WriteArchive(scratch.dir / "S.ZIP", BadControlArchive());
    PtyRun run(scratch.dir, {.arguments = {"S.ZIP"}, .stdoutFile = "out.txt"});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitFor("Continuar ...")) << run.received;
    run.Type("x");
    ASSERT_EQ(run.Finish(), 0);
    EXPECT_EQ(run.received, "Oprima Una Tecla Para Continuar ...\r\x1b[K");
    std::string out = ReadFile(scratch.dir / "out.txt");
    EXPECT_NE(out.find("\r\n\r\nOprima Una Tecla Para Continuar ... 80%"), std::string::npos)
        << out;
}

TEST(UserText, AUtf8OutputDirectoryIsShownAsTypedAndCountedInCharacters) {
    Scratch scratch("utf8-directory");
    const std::string directory = "a\xc3\xb1o";  // "año"
    fs::create_directory(scratch.dir / directory);
    std::vector<std::uint8_t> data(1000, 'd');
    WriteArchive(scratch.dir / "W.ZIP", MiniZip().Add("W\x82.DAT", data));
    PtyRun run(scratch.dir, {.arguments = {"W.ZIP", directory}});
    ASSERT_TRUE(run.Started());
    ASSERT_EQ(run.Finish(), 0);
    // The directory keeps its UTF-8 bytes (not the glyphs of each byte), the
    // archive's 0x82 is the glyph é. "PelVorondo: año\Wé.DAT ...    " has 30
    // characters: the field starts in column 27.
    const std::string status = "PelVorondo: a\xc3\xb1o\\W\u00e9.DAT ...    ";
    EXPECT_TRUE(run.received.starts_with(Banner + status + "\x1b[27G  0%\x1b[27G 10%"))
        << run.received;
    EXPECT_TRUE(run.received.ends_with("\x1b[27G\x1b[K Listo\r\n")) << run.received;
    // On disk the name is UTF-8.
    EXPECT_EQ(ReadFile(scratch.dir / directory / "W\xc3\xa9.DAT"), Text(data));
}

TEST(FileSizeLimit, IsAFullDiskOnTheScreenAndTheTerminalIsLeftAsItWas) {
    Scratch scratch("fsize");
    std::vector<std::uint8_t> data(5000, 'x');
    WriteArchive(scratch.dir / "F.ZIP", MiniZip().Add("BIG.DAT", data));
    PtyRun run(scratch.dir, {.arguments = {"F.ZIP"}, .fileSizeLimit = 1000});
    ASSERT_TRUE(run.Started());
    int status = run.Finish();
    EXPECT_LT(status, 128) << "ended by signal " << status - 128;
    EXPECT_NE(run.received.find("\r\nDisco LLeno\r\n"), std::string::npos) << run.received;
    EXPECT_TRUE(run.ModeAsBefore());
    EXPECT_EQ(fs::file_size(scratch.dir / "BIG.DAT"), 1000U);
}

struct SignalCase {
    const char* label;
    int signal;
    int status;  // 128 + the signal: the process ended by it
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.label;
}

class SignalAtQuestion : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalAtQuestion, EndsTheProgramAsBeforeWithTheTerminalsModeRestored) {
    const SignalCase& c = GetParam();
    Scratch scratch(c.label);
    WriteFile(scratch.dir / "Q.TXT", "old");
    WriteArchive(scratch.dir / "Q.ZIP", MiniZip().Add("Q.TXT", Bytes("new")));
    PtyRun run(scratch.dir, {.arguments = {"Q.ZIP"}});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitFor("(S/N)? ")) << run.received;
    ASSERT_TRUE(run.ModeChanged());  // keys one at a time, without echo
    ::kill(run.Pid(), c.signal);
    EXPECT_EQ(run.Finish(), c.status);
    EXPECT_TRUE(run.ModeAsBefore());
    EXPECT_EQ(ReadFile(scratch.dir / "Q.TXT"), "old");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalAtQuestion,
    ::testing::Values(
        SignalCase{"TERM", SIGTERM, 128 + SIGTERM}, SignalCase{"HUP", SIGHUP, 128 + SIGHUP},
        SignalCase{"ALRM", SIGALRM, 128 + SIGALRM}, SignalCase{"XCPU", SIGXCPU, 128 + SIGXCPU},
        SignalCase{"USR1", SIGUSR1, 128 + SIGUSR1}, SignalCase{"USR2", SIGUSR2, 128 + SIGUSR2},
        SignalCase{"VTALRM", SIGVTALRM, 128 + SIGVTALRM},
        SignalCase{"PROF", SIGPROF, 128 + SIGPROF}, SignalCase{"ABRT", SIGABRT, 128 + SIGABRT},
        SignalCase{"RTMIN", SIGRTMIN, 128 + SIGRTMIN},
        // The break keys' signals end it with status 255, as before.
        SignalCase{"INT", SIGINT, 255}, SignalCase{"QUIT", SIGQUIT, 255}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(SignalAtQuestion, OneIgnoredWhenTheProgramStartedStaysIgnored) {
    Scratch scratch("nohup");
    WriteFile(scratch.dir / "Q.TXT", "old");
    WriteArchive(scratch.dir / "Q.ZIP", MiniZip().Add("Q.TXT", Bytes("new")));
    PtyRun run(scratch.dir, {.arguments = {"Q.ZIP"}, .ignored = {SIGHUP}});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitFor("(S/N)? ")) << run.received;
    ::kill(run.Pid(), SIGHUP);
    run.Type("s");
    EXPECT_EQ(run.Finish(), 0);
    EXPECT_EQ(ReadFile(scratch.dir / "Q.TXT"), "new");
}

}  // namespace
}  // namespace pelvoro::testing
