// Program files: what a file name the user gives is, where it is found, and
// the per-program settings files.
//
// TarnWin::OpenProgramFile (frontend/tarnwin_files.cpp) opens a name by the
// text after its last '.', compared without regard to case: "ssd" and "dsd"
// DFS images, "adl" and "adf" ADFS images, "uef" machine-state files. A name
// that does not open as given is looked for under discs/ (images) or state/
// (state files) beneath the application directory. A disc image goes into
// drive 0 of the model's controller, then the machine resets with SHIFT held
// so the filing system boots it. A file the 1770 (Master, extension board)
// cannot use as a floppy is reported and refused: no reset, and drive 0
// keeps its disc.
//
// A per-program settings file holds lines key=value ('#' starts a comment);
// "snd_enable" and "skip_max_frame" are known, other keys are ignored.
#pragma once

#include <string>

enum ProgramFileKind {
  ProgramFileNoExtension,  // no '.' in the name
  ProgramFileUnknown,      // an extension that is none of the five
  ProgramFileSsd,
  ProgramFileDsd,
  ProgramFileAdfs,
  ProgramFileState,
};

ProgramFileKind ProgramFileKindOf(const std::string& path);

// The name that opens for reading: path itself, else appDirectory + "/state/"
// + path for a state file or appDirectory + "/discs/" + path for an image;
// "" when none does.
std::string ProgramFileLocate(const std::string& appDirectory, const std::string& path, ProgramFileKind kind);

// The names a desktop file dialog would fill (empty on the handheld) and the
// "DiscsPath" setting.
extern std::string StateSaveName;
extern std::string StateLoadName;
extern std::string DiscsPathSetting;

// Reads a per-program settings file into AppObject; 0 always.
int ProgramSettingsParse(const std::string& path);
// The settings file of the program named in AppObject: "%s/set/%s.set".
int ProgramSettingsLoad();
// Opens path as a program file; when that gives 0, also reads the program's
// settings file.
int ProgramSettingsApplyAfterOpen(const std::string& path);
