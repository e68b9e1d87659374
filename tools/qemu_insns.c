/* An instruction counter for qemu's user-mode emulators, loaded with
 *   qemu-arm -plugin build-console/qemu-insns.so,out=FILE PROGRAM...
 * At every translation of a block it adds to the block's code one inline
 * addition of the block's instruction count to a counter, so every executed
 * block counts its instructions, as qemu's "-d in_asm,exec,nochain" log
 * would list them, at the emulator's full speed. At exit the total goes to
 * FILE as one decimal line. One counter for all guest threads, added to
 * without atomics: exact for a single-threaded guest.
 *
 * qemu ships no header for its plugin interface here, so the few entry
 * points used are declared below as qemu's interface (version 1) defines
 * them. Built by tools/console-cost.sh with the host's C compiler. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define PLUGIN_EXPORT __attribute__((visibility("default")))

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
struct qemu_info_t;

typedef void (*tb_translated_cb)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*exit_cb)(qemu_plugin_id_t id, void* userdata);
enum { QEMU_PLUGIN_INLINE_ADD_U64 = 0 };

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, tb_translated_cb cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, int op, void* ptr, uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, exit_cb cb, void* userdata);

PLUGIN_EXPORT int qemu_plugin_version = 1;

static uint64_t Executed;
static char OutPath[4096];

static void BlockTranslated(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &Executed, qemu_plugin_tb_n_insns(tb));
}

static void Finished(qemu_plugin_id_t id, void* userdata) {
  (void)id;
  (void)userdata;
  FILE* out = fopen(OutPath, "w");
  if (!out) return;
  fprintf(out, "%llu\n", (unsigned long long)Executed);
  fclose(out);
}

PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const struct qemu_info_t* info, int argc, char** argv) {
  (void)info;
  for (int i = 0; i < argc; i++)
    if (strncmp(argv[i], "out=", 4) == 0 && strlen(argv[i] + 4) < sizeof OutPath) strcpy(OutPath, argv[i] + 4);
  if (!OutPath[0]) {
    fprintf(stderr, "qemu-insns: give out=FILE\n");
    return -1;
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, BlockTranslated);
  qemu_plugin_register_atexit_cb(id, Finished, NULL);
  return 0;
}
