// Directive settings as the loader stores them, read through a real ScriptReader over text in memory.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "loader/Directives.h"
#include "loader/ScriptReader.h"
#include "base/ScriptHost.h"
#include "base/TextStream.h"

using namespace brm;

namespace {

// Reads UTF-8 script text through the line classifier; true when it loaded without error.
bool ReadDirectives(const char* text) {
    // The stream reads straight from the caller's buffer, and its length comes from strlen, so the
    // text must be NUL-terminated and the terminator itself is never read as script.
    TextMem stream;
    // 65001 is the Windows code page for UTF-8, which matches the text the tests pass in; if the
    // stream cannot be opened, the helper reports a failed load.
    if (!stream.Open(text, strlen(text), false, TextStream::Read | TextStream::EolCrLf, 65001)) return false;
    ScriptReader reader(stream, 0);
    // The previous setting is put back after Run, so the global flag is changed only while this
    // one text is read.
    bool savedStdOut = g_script.errorStdOut;
    g_script.errorStdOut = true;  // a failure is reported on standard error, never in a dialog
    // Only Status::Ok counts as loaded; any other status, such as the one a directive with a bad
    // value produces, makes the helper return false.
    bool ok = reader.Run(false) == Status::Ok;
    g_script.errorStdOut = savedStdOut;
    return ok;
}

// Worked values: 0 rises to the minimum 1, 300 falls to the maximum 255, and hex 0x10 is read as
// 16. The bare #MaxThreads case expects 16, which is what the case before it left, so a missing
// value changes nothing. When the directive is repeated, the last one wins (9).
TEST(DirectivesTest, IntegersAreClampedOrIgnored) {
    struct Case {
        const char* text;
        int32_t maxThreads;
    } cases[] = {
        {"#MaxThreads 0\n", 1}, {"#MaxThreads 300\n", 255}, {"#MaxThreads 0x10\n", 16}, {"#MaxThreads\n", 16},
        {"#MaxThreads 7\n#MaxThreads 9\n", 9},
    };
    // All cases read into the same global g_directives and nothing resets it between reads, so an
    // expectation may rest on what the earlier cases stored.
    for (const Case& c : cases) {
        ASSERT_TRUE(ReadDirectives(c.text)) << c.text;
        EXPECT_EQ(g_directives.maxThreads, c.maxThreads) << c.text;
    }
    // The per-hotkey limit is clamped to 255 in the same way, while 250 for the timeout passes
    // through unchanged.
    ASSERT_TRUE(ReadDirectives("#MaxThreadsPerHotkey 1000\n#HotIfTimeout 250\n"));
    EXPECT_EQ(g_directives.maxThreadsPerHotkey, 255);
    EXPECT_EQ(g_directives.hotIfTimeout, 250);
}

// A bare #SingleInstance means Force, and the mode word is matched without regard to case (prompt,
// IGNORE, Off).
TEST(DirectivesTest, SingleInstanceModes) {
    struct Case {
        const char* text;
        SingleInstanceMode mode;
    } cases[] = {
        {"#SingleInstance\n", SingleInstanceMode::Force}, {"#SingleInstance prompt\n", SingleInstanceMode::Prompt},
        {"#SingleInstance IGNORE\n", SingleInstanceMode::Ignore}, {"#SingleInstance Off\n", SingleInstanceMode::Off},
        {"#SingleInstance Force\n", SingleInstanceMode::Force},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(ReadDirectives(c.text)) << c.text;
        EXPECT_EQ(g_script.singleInstance, c.mode) << c.text;
    }
    // An unrecognised mode word fails the whole read instead of being ignored.
    EXPECT_FALSE(ReadDirectives("#SingleInstance Twice\n"));
}

// A bare #Warn sets every warning checked here to MsgBox.
TEST(DirectivesTest, WarnSetsOneOrAllModes) {
    ASSERT_TRUE(ReadDirectives("#Warn\n"));
    EXPECT_EQ(g_directives.warnLocalSameAsGlobal, WarnMode::MsgBox);
    EXPECT_EQ(g_directives.warnUnreachable, WarnMode::MsgBox);
    EXPECT_EQ(g_directives.warnVarUnset, WarnMode::MsgBox);
    // Only the named warning changes; Unreachable keeps the MsgBox it got from the previous read.
    ASSERT_TRUE(ReadDirectives("#Warn VarUnset, Off\n"));
    EXPECT_EQ(g_directives.warnVarUnset, WarnMode::Off);
    EXPECT_EQ(g_directives.warnUnreachable, WarnMode::MsgBox);
    // The lines apply in order: All sets every mode to StdOut, and then the second line overrides
    // Unreachable alone.
    ASSERT_TRUE(ReadDirectives("#Warn All, StdOut\n#Warn Unreachable, OutputDebug\n"));
    EXPECT_EQ(g_directives.warnLocalSameAsGlobal, WarnMode::StdOut);
    EXPECT_EQ(g_directives.warnUnreachable, WarnMode::OutputDebug);
    EXPECT_EQ(g_directives.warnVarUnset, WarnMode::StdOut);
    ASSERT_TRUE(ReadDirectives("#Warn , Off\n"));
    EXPECT_EQ(g_directives.warnVarUnset, WarnMode::Off);
    // An unknown warning name or an unknown mode word makes the read fail.
    EXPECT_FALSE(ReadDirectives("#Warn Sometimes\n"));
    EXPECT_FALSE(ReadDirectives("#Warn All, Loud\n"));
}

// A flag directive with no value turns the flag on; "false" and "0" turn it off, and a word that
// is not a boolean fails the read.
TEST(DirectivesTest, SwitchesAndFlags) {
    ASSERT_TRUE(ReadDirectives("#MaxThreadsBuffer\n#SuspendExempt 1\n#NoTrayIcon\n#WinActivateForce\n"));
    EXPECT_TRUE(g_directives.maxThreadsBuffer);
    EXPECT_TRUE(g_directives.suspendExempt);
    EXPECT_TRUE(g_directives.noTrayIcon);
    EXPECT_TRUE(g_directives.winActivateForce);
    ASSERT_TRUE(ReadDirectives("#MaxThreadsBuffer false\n#SuspendExempt 0\n"));
    EXPECT_FALSE(g_directives.maxThreadsBuffer);
    EXPECT_FALSE(g_directives.suspendExempt);
    EXPECT_FALSE(ReadDirectives("#SuspendExempt maybe\n"));
}

// The product name is matched without regard to case and must be a whole word ("Brindlemarx"
// fails). The v prefix is optional, and "v2.0" and "v2.0.33" are both met while "v2.1" is not.
// ">=2.0.33" holds but ">2.0.33" does not, and 32-bit is expected to be met while 64-bit is not.
TEST(DirectivesTest, RequiresVersions) {
    const char* met[] = {"#Requires Brindlemar v2.0\n", "#Requires Brindlemar 2.0\n", "#Requires BRINDLEMAR\n",
                         "#Requires Brindlemar >=2.0.33 <2.1 32-bit\n", "#Requires Brindlemar <>2.0.1\n",
                         "#Requires Brindlemar v2.0.33\n"};
    for (const char* text : met) EXPECT_TRUE(ReadDirectives(text)) << text;
    const char* unmet[] = {"#Requires Brindlemar v2.1\n", "#Requires Brindlemar 64-bit\n", "#Requires Brindlemar v1.1\n",
                           "#Requires Brindlemar >2.0.33\n", "#Requires Other 2.0\n", "#Requires Brindlemarx\n"};
    for (const char* text : unmet) EXPECT_FALSE(ReadDirectives(text)) << text;
}

// Both globals are saved first and restored at the end, because the directive changes them for
// every later test. 'UTF-16' maps to code page 1200.
TEST(DirectivesTest, ErrorStdOutTakesAnEncoding) {
    bool saved = g_script.errorStdOut;
    uint32_t savedPage = g_script.errorStdOutCodePage;
    ASSERT_TRUE(ReadDirectives("#ErrorStdOut 'UTF-16'\n"));
    EXPECT_EQ(g_script.errorStdOutCodePage, 1200u);
    g_script.errorStdOut = saved;
    g_script.errorStdOutCodePage = savedPage;
}

}  // namespace
