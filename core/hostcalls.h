// Substitutes for the desktop host calls the emulation makes: message box,
// window caption, sleep, tick count, menu items, file move and the settings
// store's back end. On the handheld they show nothing and give fixed answers.
#pragma once

// Message box styles and results (the desktop convention).
enum MessageBoxStyle { MbOk = 0x00, MbOkCancel = 0x01, MbIconError = 0x10, MbYesNo = 0x04,
                       MbIconQuestion = 0x20, MbIconWarning = 0x30 };
enum MessageBoxResult { IdOk = 1, IdCancel = 2, IdYes = 6, IdNo = 7 };

// Shows nothing and answers OK (1) for every style; the caption and text go
// to the log at WARN level so errors the handheld would show reach stderr.
int MessageBoxStub(int window, const char* text, const char* caption, int style);
// The window handle message boxes take: AppObject's, or 0 before it exists.
int AppWindowHandle();
