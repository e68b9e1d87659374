#include "core/hostcalls.h"

#include "core/log.h"

int MessageBoxStub(int, const char* text, const char* caption, int) {
  LogWarn("%s%s: %s", LOG_POS, caption ? caption : "", text ? text : "");
  return IdOk;
}
