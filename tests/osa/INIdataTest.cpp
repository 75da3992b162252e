/*
 * Loads small INI texts and compares the sections held afterwards. The table runs through both a
 * file and a string, so the two ways of loading cannot drift apart. Separate tests cover look-ups
 * with missing or null names and what a new load does to the old contents.
 */
#include "osa/INIdata.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

namespace {

using Keys = CINIdata::tKeyMap;
using Sections = CINIdata::tSectionMap;

// The text is a std::string because one case holds a NUL, which a plain C string could not carry.
struct IniCase {
    const char* why;
    std::string text;
    bool loads;
    Sections want; // what stays held after the load, good or not
};

std::string Long(size_t n)
{
    return std::string(n, 'x');
}

// A bad line ends the load, and what was read before it stays. A section appears once it has a
// key, which is why "[S]" followed by a bad line leaves nothing. Values need quotes, parentheses
// or brackets, whereas lines that do not start with a letter are skipped without failing. For the
// length limit, K= and two quotes take 4 characters, so kMaxLineLength - 4 fills the line exactly
// and - 3 is one too long. The NUL case passes 15 as its length to keep the text after the NUL.
const IniCase kCases[] = {
    {"double quotes are removed", "[S]\nName = \"abc\"\n", true, {{"S", {{"Name", "abc"}}}}},
    {"single quotes are removed", "[S]\nName='a b'\n", true, {{"S", {{"Name", "a b"}}}}},
    {"parentheses are kept", "[S]\nPair=(1,2)\n", true, {{"S", {{"Pair", "(1,2)"}}}}},
    {"brackets are kept", "[S]\nList=[1,2,3]\n", true, {{"S", {{"List", "[1,2,3]"}}}}},
    {"a plain value fails the load", "[S]\nA=\"1\"\nName=abc\nB=\"2\"\n", false, {{"S", {{"A", "1"}}}}},
    {"the later of two assignments wins", "[S]\nK=\"1\"\nK=\"2\"\n", true, {{"S", {{"K", "2"}}}}},
    {"a section without ']' keeps what came before", "[S]\nA=\"1\"\n[Broken\nB=\"2\"\n", false,
     {{"S", {{"A", "1"}}}}},
    {"keys before any section go to the unnamed one", "Top=\"t\"\n[S]\nK=\"k\"\n", true,
     {{"", {{"Top", "t"}}}, {"S", {{"K", "k"}}}}},
    {"a lone double quote is kept as written", "[S]\nQ=\"\n", true, {{"S", {{"Q", "\""}}}}},
    {"a lone single quote is kept as written", "[S]\nQ='\n", true, {{"S", {{"Q", "'"}}}}},
    {"two quotes make the empty value", "[S]\nE=\"\"\n", true, {{"S", {{"E", ""}}}}},
    {"mismatched quotes are kept", "[S]\nM=\"abc'\n", true, {{"S", {{"M", "\"abc'"}}}}},
    {"comments, blank lines and non-letter lines are skipped",
     "# c\n; c\n\n  Indented=x\n1=\"x\"\n[S]\nK=\"v\"\n", true, {{"S", {{"K", "v"}}}}},
    {"CR LF line ends", "[S]\r\nK=\"v\"\r\n", true, {{"S", {{"K", "v"}}}}},
    {"key keeps inner spaces, loses trailing white", "[S]\nMy Key \t= \t\"v\"\n", true,
     {{"S", {{"My Key", "v"}}}}},
    {"no '=' fails", "[S]\nJustAWord\n", false, {}},
    {"an empty value fails", "[S]\nK=\nL=\"x\"\n", false, {}},
    {"section name ends at the first ']'", "[A]B]\nK=\"v\"\n", true, {{"A", {{"K", "v"}}}}},
    {"a repeated section adds to the first", "[S]\nA=\"1\"\n[T]\nB=\"2\"\n[S]\nC=\"3\"\n", true,
     {{"S", {{"A", "1"}, {"C", "3"}}}, {"T", {{"B", "2"}}}}},
    {"no line feed at the end", "[S]\nK=\"v\"", true, {{"S", {{"K", "v"}}}}},
    {"the longest line is read whole", "[S]\nK=\"" + Long(CINIdata::kMaxLineLength - 4) + "\"\n", true,
     {{"S", {{"K", Long(CINIdata::kMaxLineLength - 4)}}}}},
    {"a longer line fails instead of splitting",
     "[S]\nA=\"1\"\nK=\"" + Long(CINIdata::kMaxLineLength - 3) + "\"\nB=\"2\"\n", false, {{"S", {{"A", "1"}}}}},
    {"text after a NUL is not part of the line", std::string("[S]\nK=\"v\"\0junk\n", 15), true,
     {{"S", {{"K", "v"}}}}},
};

TEST(INIdata, FileAndTextReadTheSame)
{
    kxtest::TempDir dir;
    int index = 0;
    for (const IniCase& c : kCases) {
        const std::string path = dir.file("case" + std::to_string(index++) + ".ini");
        // Binary mode writes the line ends as given, which the CR LF case relies on. The temporary
        // stream closes at the end of this statement, so the file is complete before it is loaded.
        std::ofstream(path, std::ios::binary) << c.text;

        CINIdata fromFile;
        EXPECT_EQ(fromFile.LoadFromFile(path.c_str()), c.loads) << c.why;
        EXPECT_EQ(fromFile.GetSections(), c.want) << c.why;
        // The path is remembered even when the load fails.
        EXPECT_EQ(fromFile.GetPath(), path) << c.why;

        CINIdata fromText;
        EXPECT_EQ(fromText.LoadFromText(c.text), c.loads) << c.why;
        EXPECT_EQ(fromText.GetSections(), c.want) << c.why;
    }
}

TEST(INIdata, LookUps)
{
    CINIdata ini;
    ASSERT_TRUE(ini.LoadFromText("[Display]\nAspect=\"1.333\"\n"));
    EXPECT_EQ(ini.GetValue("Display", "Aspect", "0.0"), "1.333");
    EXPECT_EQ(ini.GetValue("Display", "Missing", "0.0"), "0.0");
    // A null default gives an empty string, so callers get usable text for a missing key.
    EXPECT_EQ(ini.GetValue("Display", "Missing", nullptr), "");
    EXPECT_EQ(ini.GetValue("Nowhere", "Aspect", nullptr), "");
    // A null section name is treated like an unknown one and gives the default.
    EXPECT_EQ(ini.GetValue(nullptr, "Aspect", "d"), "d");

    const Keys* display = ini.GetSection("Display");
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->size(), 1u);
    EXPECT_EQ(ini.GetSection("Nowhere"), nullptr);
    EXPECT_EQ(ini.GetSection(nullptr), nullptr);

    ini.Clear();
    EXPECT_EQ(ini.GetSection("Display"), nullptr);
}

TEST(INIdata, LoadReplacesAndReportsMissingFiles)
{
    kxtest::TempDir dir;
    CINIdata ini;
    ASSERT_TRUE(ini.LoadFromText("[Old]\nK=\"v\"\n"));

    // Cleared first, so that the EFAULT below can be put down to this call.
    errno = 0;
    EXPECT_FALSE(ini.LoadFromFile(nullptr));
    EXPECT_EQ(errno, EFAULT);
    EXPECT_NE(ini.GetSection("Old"), nullptr) << "a null path changes nothing";

    // The old contents are dropped before the file is found to be missing, so a failed load does
    // not leave stale values. The null path above is refused earlier than that.
    EXPECT_FALSE(ini.LoadFromFile(dir.file("absent.ini").c_str()));
    EXPECT_EQ(ini.GetSection("Old"), nullptr) << "a load forgets what it held first";
}

} // namespace
