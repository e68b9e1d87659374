// run.sh, the newcomer's way in: the working folder it lays out is the one
// the program's files are looked for in. The script runs as it stands, on a
// copy of it in a folder of its own, with what it would install and build
// stood in for (dpkg-query says every package is there, cmake does
// nothing) and the program it starts stood in by the headless runner in
// that folder, which takes the same FILE and adds the runner's actions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

void WriteScript(const std::string& path, const std::string& body) {
  ASSERT_TRUE(WriteFile(path, "#!/bin/sh\n" + body));
  ASSERT_EQ(chmod(path.c_str(), 0755), 0) << path;
}

struct ScriptRun {
  int status;
  std::string output;
};

class RunScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (SharedRomDir().empty()) GTEST_SKIP() << "the ROM set is not at ../shared/roms";
    fs::create_directories(bin_.path());
    WriteScript(bin_.File("cmake"), "exit 0\n");
    WriteScript(bin_.File("dpkg-query"), "echo 'install ok installed'\n");
  }

  // A copy of the project's scripts in FOLDER/project, with the program
  // stood in; ../shared beside it when `shared`.
  std::string LayOutProject(const std::string& folder, bool shared) {
    const std::string project = folder + "/project";
    fs::create_directories(project + "/build");
    fs::create_directories(project + "/resources");
    for (const char* script : {"run.sh", "scripts-common.sh"})
      fs::copy_file(std::string(VANTRY_SOURCE_DIR "/") + script, project + "/" + script);
    fs::copy_file(VANTRY_SOURCE_DIR "/resources/teletext.fnt", project + "/resources/teletext.fnt");
    WriteScript(project + "/build/vantry", "exec " VANTRY_BUILD_DIR "/vantry-headless --dir \"$PWD\" \"$@\"\n");
    if (shared) {
      fs::create_directories(folder + "/shared");
      fs::create_directory_symlink(SharedRomDir(), folder + "/shared/roms");
    }
    return project;
  }

  ScriptRun Run(const std::string& project, const std::string& words) {
    const std::string out = bin_.File("run.out");
    const std::string command =
        "PATH=" + bin_.path() + ":$PATH " + project + "/run.sh " + words + " >" + out + " 2>&1";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFileText(out)};
  }

  TempDir bin_;
};

// A state file saved as state/NAME on the first run, and loaded on the next
// by its bare name (looked for beneath state/), brings back the machine:
// BASIC's A% among its memory. The folder is laid out from ../shared, and
// again in a folder with a ROM set of its own and no ../shared.
TEST_F(RunScript, StateFilesGoIntoTheStateFolderItLaysOut) {
  TempDir fresh, own;
  const std::string first = LayOutProject(fresh.path(), true);
  const std::string second = LayOutProject(own.path(), false);
  const std::string save = "-Model 0 --run 3 --type 'A%=4242\\n' --run 0.5 --save-state state/x.uef";
  const std::string load = "x.uef --type 'PRINT A%\\n' --run 0.5 --text";

  ScriptRun r = Run(first, save);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(fs::is_directory(first + "/state"));
  EXPECT_TRUE(fs::is_regular_file(first + "/state/x.uef"));
  r = Run(first, load);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("      4242"), std::string::npos) << r.output;

  // The same folder with its ROM set its own, state/ gone.
  for (const char* folder : {"roms", "config"})
    fs::copy(first + "/" + folder, second + "/" + folder, fs::copy_options::recursive);
  r = Run(second, save);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(fs::is_regular_file(second + "/state/x.uef"));
  r = Run(second, load);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("      4242"), std::string::npos) << r.output;
}

}  // namespace
