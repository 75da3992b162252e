// File utilities: search order, refused names, listing and removing, and the writable
// folder's place and mode.
#include "CocosTestSupport.h"

#include "cocos2d/platform/FileUtils.h"
#include "support/TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace {

using cocos2d::FileUtils;

// Checks the shared FileUtils instance against real files in a temporary folder. Small helpers
// create files, read modes, and save and restore environment variables. The fixture records the
// resource root, the search paths, HOME and XDG_DATA_HOME before a case and puts them back
// afterwards, since all of them outlive it. The cases build a folder tree, point the instance at
// it and compare full paths, with counted log lines showing which names were refused.
void Write(const std::string& path)
{
    std::ofstream(path) << "x";
}

std::optional<std::string> Env(const char* name)
{
    const char* value = std::getenv(name);
    // Tells an unset variable from an empty one, and copies the text because a later setenv may
    // invalidate the pointer.
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value)
{
    // A variable that was absent is removed again; setting it to an empty string would be a
    // different state.
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Drops the file type bits and keeps the permission and special bits, so a folder's 040700
    // becomes 0700.
    return info.st_mode & 07777;
}

class Files : public cocostest::CocosTest {
protected:
    void SetUp() override
    {
        CocosTest::SetUp();
        files = FileUtils::getInstance();
        m_root = files->getDefaultResourceRootPath();
        m_paths = files->getSearchPaths();
        m_home = Env("HOME");
        m_xdg = Env("XDG_DATA_HOME");
    }
    void TearDown() override
    {
        files->setDefaultResourceRootPath(m_root);
        files->setSearchPaths(m_paths);
        Restore("HOME", m_home);
        Restore("XDG_DATA_HOME", m_xdg);
        CocosTest::TearDown();
    }
    FileUtils* files = nullptr;
    kxtest::TempDir tmp;

private:
    std::string m_root;
    std::vector<std::string> m_paths;
    std::optional<std::string> m_home;
    std::optional<std::string> m_xdg;
};

TEST_F(Files, ResourcesBesideTheProgram)
{
    char program[4096];
    const ssize_t n = ::readlink("/proc/self/exe", program, sizeof program - 1);
    ASSERT_GT(n, 0);
    // readlink does not terminate the buffer, so the string is built from the returned length.
    std::string folder(program, static_cast<size_t>(n));
    // Cuts after the last slash and keeps it: "/x/bin/test" becomes "/x/bin/".
    folder.erase(folder.find_last_of('/') + 1);
    EXPECT_EQ(files->getDefaultResourceRootPath(), folder + "Resources/");
    ASSERT_FALSE(files->getSearchPaths().empty());
    EXPECT_EQ(files->getSearchPaths().front(), folder + "Resources/");
}

TEST_F(Files, SearchOrderAndRefusedNames)
{
    const std::string res = tmp.file("res");
    for (const char* dir : {"res", "res/a", "res/b", "res/b/fonts", "abs", "secret"})
        ASSERT_EQ(::mkdir(tmp.file(dir).c_str(), 0700), 0);
    for (const char* f : {"res/a/x.txt", "res/b/x.txt", "res/b/y.txt", "res/z.txt", "abs/x.txt", "abs/w.txt",
                          "res/b/fonts/f.ttf", "res/b/..hidden", "secret/key"})
        Write(tmp.file(f));
    files->setDefaultResourceRootPath(res);
    files->setSearchPaths({"a", "b", "", tmp.file("abs"), "a"});
    // Five entries become three: "a" and "b" are placed under the resource folder, the empty entry
    // and the repeated "a" are dropped, and the absolute one stays. All end in a slash, though
    // none was given with one.
    EXPECT_EQ(files->getSearchPaths(), (std::vector<std::string>{res + "/a/", res + "/b/", tmp.file("abs") + "/"}));

    struct Case {
        std::string name;
        std::string found; // under the temporary folder; "" for none
    };
    // x.txt exists in three search paths and the first one wins, while y.txt and w.txt are found
    // further along. "..hidden" merely begins with dots and is a valid name. The last name is
    // built with a length of 10, because a plain literal would end at the zero byte and find
    // x.txt.
    const Case cases[] = {
        {"x.txt", "res/a/x.txt"},
        {"y.txt", "res/b/y.txt"},
        {"w.txt", "abs/w.txt"},
        {"fonts/f.ttf", "res/b/fonts/f.ttf"},
        {"..hidden", "res/b/..hidden"},
        {"z.txt", ""},           // the resource folder itself is not searched
        {"fonts", ""},           // a folder is not a file
        {"missing.png", ""},
        {"", ""},
        {"../secret/key", ""},   // refused: leaves its search path
        {"fonts/../../../secret/key", ""},
        {"..", ""},
        {tmp.file("secret/key"), "secret/key"}, // absolute: as given
        {tmp.file("secret/none"), ""},
        {std::string("x.txt\0.png", 10), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = c.found.empty() ? "" : tmp.file(c.found);
        EXPECT_EQ(files->fullPathForFilename(c.name), expected);
        EXPECT_EQ(files->isFileExist(c.name), !expected.empty());
    }
    // Three names climb out with "..", and each is looked up twice above, by fullPathForFilename
    // and by isFileExist, which gives six lines.
    EXPECT_EQ(CountLines("may not leave its folder"), 2u * 3u);
    // A search path put in front wins.
    files->addSearchPath("b", true);
    EXPECT_EQ(files->fullPathForFilename("x.txt"), tmp.file("res/b/x.txt"));
    EXPECT_TRUE(files->isDirectoryExist("fonts"));
    EXPECT_FALSE(files->isDirectoryExist("../secret"));
}

TEST_F(Files, ListingAndRemoving)
{
    const std::string dir = tmp.file("rec");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0700), 0);
    Write(dir + "/s1_09_02_2025_39.profile.bin");
    Write(dir + "/a.txt");
    // Lets the relative name "rec" below resolve to the same folder as its absolute path.
    files->setSearchPaths({tmp.path()});
    const std::vector<std::string> expected{dir + "/a.txt", dir + "/s1_09_02_2025_39.profile.bin", dir + "/sub/"};
    // The list is in sorted order with full paths, and a folder carries a trailing slash. The
    // three ways of naming the folder must give identical results.
    EXPECT_EQ(files->listFiles(dir), expected);
    EXPECT_EQ(files->listFiles(dir + "/"), expected);
    EXPECT_EQ(files->listFiles("rec"), expected);
    EXPECT_TRUE(files->listFiles(tmp.file("none")).empty());
    EXPECT_TRUE(files->listFiles("../").empty());

    EXPECT_TRUE(files->removeFile(dir + "/a.txt"));
    EXPECT_FALSE(files->isFileExist(dir + "/a.txt"));
    EXPECT_FALSE(files->removeFile(dir + "/a.txt"));    // gone already
    EXPECT_FALSE(files->removeFile(dir + "/sub"));      // a folder
    // Listing accepts a relative name but removal does not: the file would resolve through the
    // search path, yet it must still be there on the next line.
    EXPECT_FALSE(files->removeFile("rec/s1_09_02_2025_39.profile.bin")); // not absolute
    EXPECT_TRUE(files->isFileExist(dir + "/s1_09_02_2025_39.profile.bin"));
    EXPECT_EQ(files->getSuitableFOpen(dir + "/x"), dir + "/x");
}

TEST_F(Files, TheWritableFolderIsTheOwnersOnly)
{
    ::setenv("HOME", tmp.path().c_str(), 1);
    struct Case {
        const char* name;
        std::optional<std::string> xdg;
        std::string folder;
    };
    const Case cases[] = {
        {"XDG_DATA_HOME", tmp.file("data"), tmp.file("data/velmora/")},
        {"no XDG_DATA_HOME", std::nullopt, tmp.file(".local/share/velmora/")},
        {"a relative XDG_DATA_HOME is ignored", std::string("relative/data"), tmp.file(".local/share/velmora/")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restore serves here to set the row's value, or to unset the variable for nullopt.
        Restore("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(files->getWritablePath(), c.folder);
        // getWritablePath has to create the folder, not just name it, or there would be no mode to
        // read.
        EXPECT_EQ(ModeOf(c.folder), 0700u);
    }
    // Made missing parents owner-only too; an existing folder others could enter is narrowed.
    EXPECT_EQ(ModeOf(tmp.file(".local")), 0700u);
    // 0755 lets group and others in, so the next call has to tighten a folder that already exists.
    ASSERT_EQ(::chmod(tmp.file(".local/share/velmora").c_str(), 0755), 0);
    Restore("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(files->getWritablePath(), tmp.file(".local/share/velmora/"));
    EXPECT_EQ(ModeOf(tmp.file(".local/share/velmora")), 0700u);
    // A writable path in a place that is not a folder cannot be had.
    Write(tmp.file("plain"));
    // The base is now a regular file, so no folder can be made beneath it; the call answers with
    // an empty path and logs once.
    Restore("XDG_DATA_HOME", tmp.file("plain"));
    EXPECT_EQ(files->getWritablePath(), "");
    EXPECT_EQ(CountLines("cannot make the writable folder"), 1u);
}

} // namespace
