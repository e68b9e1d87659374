// Kill loop: whether a disc survives the program being killed while the
// emulated machine writes to it.
//
//   vantry-disckill [--kills N] [--jobs J] [--seed S] [--max-delay MS]
//                   [--headless PATH] [--keep DIR] TARGET...
//
// TARGET is one of
//   master-dfs     a Master 128, a single-sided DFS floppy on its 1770
//   master-adfs-hd a Master 128, ADFS on SCSI hard disc unit 0
//   modelb-dfs     a Model B, a single-sided DFS floppy on its 8271
//
// Each kill starts the headless runner (vantry-headless beside this tool,
// or PATH) in a fresh working directory laid out from ../shared/roms, with
// a freshly built empty disc and writes switched on, and types a BASIC
// program that saves and deletes files on it without end (six names, one
// to five sectors each, errors ignored). Once the image file first changes,
// the runner is killed with SIGKILL after a random 0 to MS milliseconds
// (default 1000) of host time. The image is then read by the tests' own
// DFS and ADFS readers:
//   DFS   the catalogue must be plausible (names of printable characters,
//         no empty name, the sector count of the disc) and every file must
//         lie inside the disc without overlapping another;
//   ADFS  the map's checksums and free-space list, every directory's
//         "Hugo" marks and sequence numbers and entries (a broken
//         directory), and whether the map and the directories agree on
//         every sector. A kill between the two writes of one save (the
//         directory, then the map, each its own command) leaves them
//         disagreeing, as on a real machine switched off at that moment;
//         that is counted on its own line and is not a broken structure.
// One line per target: kills, broken catalogues or directories, broken
// maps, and the disagreements, with the first fault seen of each kind;
// with --keep each damaged image is copied into DIR (TARGET-N.img).
// Exit status 1 when any catalogue, directory or map is broken, 2 for a
// bad option or a run that never wrote to its disc.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peripherals/disc8271store.h"
#include "tests/adfs_image.h"
#include "tests/dfs_image.h"

namespace fs = std::filesystem;

namespace {

// The hard disc: 10 cylinders of 4 heads of 33 sectors (1320 sectors of
// 256 bytes), and its 22-byte geometry record.
constexpr int HdCylinders = 10, HdHeads = 4;
constexpr long HdSectors = HdCylinders * HdHeads * 33;
constexpr int DfsDiscSectors = 800;

// Saves and deletes on the current filing system for ever; every error (a
// file not found to delete, a full disc) goes back into the loop.
const char* const Program =
    "10 ON ERROR GOTO 60\\n"
    "20 N%=0\\n"
    "30 OSCLI \"SAVE F\"+STR$(N% MOD 6)+\" 3000 +\"+STR$~(256*(1+N% MOD 5))\\n"
    "40 OSCLI \"DELETE F\"+STR$((N%+3) MOD 6)\\n"
    "50 N%=N%+1:GOTO 30\\n"
    "60 N%=N%+1:GOTO 30\\n"
    "RUN\\n";

enum Target { MasterDfs, MasterAdfsHd, ModelBDfs };

struct TargetInfo {
  const char* name;
  Target target;
};
const TargetInfo Targets[] = {
    {"master-dfs", MasterDfs}, {"master-adfs-hd", MasterAdfsHd}, {"modelb-dfs", ModelBDfs}};

const char* TargetName(Target target) {
  for (const TargetInfo& t : Targets)
    if (t.target == target) return t.name;
  return "?";
}

std::string SourceDir() { return VANTRY_SOURCE_DIR; }

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// roms/ of links to the shared images (and its own tarnstate/ for the CMOS
// file), config/roms.cfg copied, the teletext font.
bool LayOut(const std::string& dir) {
  const fs::path shared = fs::path(SourceDir()) / ".." / "shared" / "roms";
  std::error_code e;
  if (!fs::exists(shared / "roms.cfg", e)) return false;
  for (const char* sub : {"", "master320", "other"}) {
    fs::create_directories(fs::path(dir) / "roms" / sub, e);
    for (const fs::directory_entry& entry : fs::directory_iterator(shared / sub, e)) {
      if (!entry.is_regular_file()) continue;
      fs::create_symlink(fs::canonical(entry.path()), fs::path(dir) / "roms" / sub / entry.path().filename(), e);
    }
  }
  fs::create_directories(fs::path(dir) / "roms" / "tarnstate", e);
  fs::create_directories(fs::path(dir) / "config", e);
  fs::create_directories(fs::path(dir) / "resources", e);
  fs::copy_file(shared / "roms.cfg", fs::path(dir) / "config" / "roms.cfg", fs::copy_options::overwrite_existing, e);
  fs::copy_file(fs::path(SourceDir()) / "resources" / "teletext.fnt", fs::path(dir) / "resources" / "teletext.fnt",
                fs::copy_options::overwrite_existing, e);
  return !e;
}

std::string ImagePath(const std::string& dir, Target target) {
  return target == MasterAdfsHd ? dir + "/harddiscs/scsi0.dat" : dir + "/disc.ssd";
}

bool WriteFreshDisc(const std::string& dir, Target target) {
  if (target != MasterAdfsHd) {
    DfsDisc disc;
    disc.title = "KILLS";
    return WriteBytes(ImagePath(dir, target), DfsBuildSide(disc, DfsDiscSectors / 10));
  }
  AdfsDisc disc;
  disc.title = "KILLS";
  disc.sectors = HdSectors;
  std::vector<uint8_t> geometry(22, 0);
  geometry[3] = 8;
  geometry[10] = 1;  // 256-byte blocks
  geometry[13] = HdCylinders >> 8;
  geometry[14] = HdCylinders & 0xFF;
  geometry[15] = HdHeads;
  fs::create_directories(dir + "/harddiscs");
  return WriteBytes(ImagePath(dir, target), AdfsBuildImage(disc)) && WriteBytes(dir + "/harddiscs/scsi0.dsc", geometry);
}

// The runner's words for one run of a target: `killed` is a run that saves
// and deletes until it is killed; otherwise the hard disc target's one-off
// configuration of the Master (HARD, so ADFS takes SCSI unit 0 as drive 0).
std::vector<std::string> RunnerWords(Target target, const std::string& dir, bool killed) {
  std::vector<std::string> words = {"--dir", dir};
  switch (target) {
    case MasterDfs:
      words.insert(words.end(), {"-Model", "3", dir + "/disc.ssd", "--command", "40064", "--run", "4"});
      break;
    case ModelBDfs:
      words.insert(words.end(), {"-Model", "0", dir + "/disc.ssd", "--run", "4"});
      break;
    case MasterAdfsHd:
      words.insert(words.end(), {"-Model", "3", "--command", "40200", "--run", "4"});
      if (!killed) {
        words.insert(words.end(), {"--type", "*CONFIGURE HARD\\n", "--run", "1"});
        return words;
      }
      words.insert(words.end(), {"--type", "*ADFS\\n", "--run", "2"});
      break;
  }
  words.insert(words.end(), {"--type", Program, "--run", "100000"});
  return words;
}

pid_t StartRunner(const std::string& headless, const std::vector<std::string>& words, const std::string& log,
                  bool tarnDiscWrites) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
  }
  if (tarnDiscWrites) setenv("TarnDiscWrites", "1", 1);
  else unsetenv("TarnDiscWrites");
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(headless.c_str()));
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  execv(headless.c_str(), argv.data());
  _exit(127);
}

struct Stamp {
  bool exists = false;
  long long mtime = 0;
  long long size = 0;
  bool operator!=(const Stamp& o) const { return exists != o.exists || mtime != o.mtime || size != o.size; }
};

Stamp StampOf(const std::string& path) {
  Stamp s;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return s;
  s.exists = true;
  s.mtime = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  s.size = info.st_size;
  return s;
}

// The DFS catalogue of sectors 0 and 1: empty when it is whole.
std::string DfsFault(const std::vector<uint8_t>& image) {
  if (image.size() < 512) return "the image is shorter than a catalogue";
  const uint8_t* s0 = image.data();
  const uint8_t* s1 = image.data() + 256;
  int files = 0;
  if (!DfsLooksLikeCatalogue(s0, s1, &files)) return "the catalogue is not plausible";
  const int sectors = ((s1[6] & 3) << 8) | s1[7];
  if (sectors != DfsDiscSectors) return "the disc size is " + std::to_string(sectors) + " sectors";
  int below = sectors;  // files are kept in descending order of start sector
  for (int i = 0; i < files; ++i) {
    const uint8_t* name = s0 + 8 + 8 * i;
    if (name[0] == ' ') return "entry " + std::to_string(i) + " has an empty name";
    const uint8_t* info = s1 + 8 + 8 * i;
    const long length = info[4] | info[5] << 8 | static_cast<long>((info[6] >> 4) & 3) << 16;
    const int start = ((info[6] & 3) << 8) | info[7];
    const int used = static_cast<int>((length + 255) / 256);
    if (start < 2 || start + used > below)
      return "entry " + std::to_string(i) + " (" + std::string(name, name + 7) + ") overlaps or leaves the disc";
    below = start;
  }
  return std::string();
}

enum Verdict { Whole, BrokenStructure, BrokenMap, Disagreement };

Verdict Judge(Target target, const std::vector<uint8_t>& image, std::string& fault) {
  if (target != MasterAdfsHd) {
    fault = DfsFault(image);
    return fault.empty() ? Whole : BrokenStructure;
  }
  fault = AdfsReadImage(image).fault;
  if (fault.empty()) return Whole;
  if (fault.find("shares sector") != std::string::npos || fault.find("neither used nor free") != std::string::npos)
    return Disagreement;
  if (fault.find("map") != std::string::npos || fault.find("free space") != std::string::npos ||
      fault.find("disc size") != std::string::npos)
    return BrokenMap;
  return BrokenStructure;
}

struct Tally {
  std::mutex lock;
  int kills = 0, broken = 0, brokenMap = 0, disagreements = 0;
  std::string firstBroken, firstMap, firstDisagreement;
  std::string setupFault;
};

struct Options {
  int kills = 150;
  int jobs = 4;
  unsigned seed = 1;
  int maxDelayMs = 1000;
  std::string headless;
  std::string keep;
};

void Worker(const Options& options, Target target, int job, std::atomic<int>& next, Tally& tally) {
  char pattern[] = "/tmp/vantry-disckill-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::lock_guard<std::mutex> g(tally.lock);
    tally.setupFault = "no temporary directory";
    return;
  }
  const std::string dir = pattern;
  std::mt19937 random(options.seed * 7919u + static_cast<unsigned>(job) * 104729u + target);
  std::string setup;
  if (!LayOut(dir)) setup = "the shared ROM set is not at ../shared/roms";
  if (setup.empty() && target == MasterAdfsHd) {
    WriteFreshDisc(dir, target);
    const pid_t pid = StartRunner(options.headless, RunnerWords(target, dir, false), dir + "/configure.log", false);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) setup = "configuring the Master failed: see " + dir;
  }
  const std::string image = ImagePath(dir, target);
  while (setup.empty() && next.fetch_add(1) < options.kills) {
    if (!WriteFreshDisc(dir, target)) {
      setup = "the fresh disc cannot be written";
      break;
    }
    const Stamp fresh = StampOf(image);
    const pid_t pid = StartRunner(options.headless, RunnerWords(target, dir, true), dir + "/run.log",
                                  target == ModelBDfs);
    const auto start = std::chrono::steady_clock::now();
    bool wrote = false, ended = false;
    while (!wrote) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      if (StampOf(image) != fresh) wrote = true;
      else if (std::chrono::steady_clock::now() - start > std::chrono::seconds(120)) break;
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (wrote) {
      std::uniform_int_distribution<int> delay(0, options.maxDelayMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (!wrote) {
      setup = std::string(ended ? "the runner ended" : "the runner wrote nothing in 120 s") +
              " before any write to its disc: see " + dir + "/run.log";
      break;
    }
    std::string fault;
    const std::vector<uint8_t> bytes = ReadBytes(image);
    const Verdict verdict = Judge(target, bytes, fault);
    std::lock_guard<std::mutex> g(tally.lock);
    ++tally.kills;
    if (verdict != Whole && !options.keep.empty())
      WriteBytes(options.keep + "/" + TargetName(target) + "-" + std::to_string(tally.kills) + ".img", bytes);
    switch (verdict) {
      case Whole: break;
      case BrokenStructure:
        if (!tally.broken++) tally.firstBroken = fault;
        break;
      case BrokenMap:
        if (!tally.brokenMap++) tally.firstMap = fault;
        break;
      case Disagreement:
        if (!tally.disagreements++) tally.firstDisagreement = fault;
        break;
    }
  }
  std::lock_guard<std::mutex> g(tally.lock);
  if (!setup.empty()) {
    tally.setupFault = setup;
    return;  // the directory stays for a look
  }
  std::error_code e;
  fs::remove_all(dir, e);
}

int Usage() {
  std::fprintf(stderr,
               "usage: vantry-disckill [--kills N] [--jobs J] [--seed S] [--max-delay MS] [--headless PATH] [--keep DIR] "
               "master-dfs|master-adfs-hd|modelb-dfs...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<TargetInfo> chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool hasValue = i + 1 < argc;
    if (word == "--kills" && hasValue) options.kills = std::atoi(argv[++i]);
    else if (word == "--jobs" && hasValue) options.jobs = std::atoi(argv[++i]);
    else if (word == "--seed" && hasValue) options.seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    else if (word == "--max-delay" && hasValue) options.maxDelayMs = std::atoi(argv[++i]);
    else if (word == "--headless" && hasValue) options.headless = argv[++i];
    else if (word == "--keep" && hasValue) options.keep = argv[++i];
    else {
      bool known = false;
      for (const TargetInfo& t : Targets) {
        if (word == t.name) {
          chosen.push_back(t);
          known = true;
        }
      }
      if (!known) return Usage();
    }
  }
  if (chosen.empty() || options.kills < 1 || options.jobs < 1 || options.maxDelayMs < 0) return Usage();
  if (options.headless.empty()) {
    std::error_code e;
    options.headless = (fs::canonical("/proc/self/exe", e).parent_path() / "vantry-headless").string();
  }
  if (access(options.headless.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "vantry-disckill: %s cannot be run\n", options.headless.c_str());
    return 2;
  }
  int status = 0;
  for (const TargetInfo& t : chosen) {
    Tally tally;
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int job = 0; job < options.jobs; ++job)
      workers.emplace_back(Worker, std::cref(options), t.target, job, std::ref(next), std::ref(tally));
    for (std::thread& w : workers) w.join();
    if (!tally.setupFault.empty()) {
      std::fprintf(stderr, "%s: %s\n", t.name, tally.setupFault.c_str());
      status = 2;
    }
    std::printf("%s: %d kills, %d broken catalogues or directories, %d broken maps, %d map/directory "
                "disagreements\n",
                t.name, tally.kills, tally.broken, tally.brokenMap, tally.disagreements);
    if (tally.broken) std::printf("  first broken: %s\n", tally.firstBroken.c_str());
    if (tally.brokenMap) std::printf("  first broken map: %s\n", tally.firstMap.c_str());
    if (tally.disagreements) std::printf("  first disagreement: %s\n", tally.firstDisagreement.c_str());
    std::fflush(stdout);
    if ((tally.broken || tally.brokenMap) && status == 0) status = 1;
  }
  return status;
}
