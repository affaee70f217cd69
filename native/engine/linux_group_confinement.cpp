#include "linux_group_confinement.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>

namespace vantrel {
namespace {

#if defined(__x86_64__)
constexpr unsigned kNativeArch = AUDIT_ARCH_X86_64;
// 32-bit programs call through the i386 table.
constexpr unsigned kCompatArch = AUDIT_ARCH_I386;
constexpr unsigned kCompatSetsid = 66, kCompatSetpgid = 57;
// x32 programs use the native numbers with this bit set.
constexpr unsigned kNativeNumberMask = ~0x40000000U;
#elif defined(__aarch64__)
constexpr unsigned kNativeArch = AUDIT_ARCH_AARCH64;
constexpr unsigned kCompatArch = AUDIT_ARCH_ARM;
constexpr unsigned kCompatSetsid = 66, kCompatSetpgid = 57;
constexpr unsigned kNativeNumberMask = ~0U;
#else
#define VANTREL_NO_GROUP_CONFINEMENT 1
#endif

}  // namespace

bool confine_to_process_group() {
#ifdef VANTREL_NO_GROUP_CONFINEMENT
  return false;
#else
  // The calls return 0 and do nothing: a program that detaches a helper
  // goes on as before (its helper is still ended with the run), where a
  // refusal would make it fail outright (util-linux setsid, Python's
  // start_new_session). Callers check setsid() for -1, not for its value.
  constexpr unsigned kRefuse = SECCOMP_RET_ERRNO | 0;
  constexpr unsigned kAllow = SECCOMP_RET_ALLOW;
  constexpr unsigned char kArch = offsetof(seccomp_data, arch);
  constexpr unsigned char kNumber = offsetof(seccomp_data, nr);
  // Jump offsets count the instructions skipped.
  sock_filter program[] = {
      /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArch),
      /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kNativeArch, 2, 0),
      /* 2 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kCompatArch, 6, 0),
      /* 3 */ BPF_STMT(BPF_RET | BPF_K, kAllow),  // an ABI not known here
      /* 4 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNumber),
      /* 5 */ BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kNativeNumberMask),
      /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_setsid, 6, 0),
      /* 7 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_setpgid, 5, 0),
      /* 8 */ BPF_STMT(BPF_RET | BPF_K, kAllow),
      /* 9 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNumber),
      /* 10 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kCompatSetsid, 2, 0),
      /* 11 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kCompatSetpgid, 1, 0),
      /* 12 */ BPF_STMT(BPF_RET | BPF_K, kAllow),
      /* 13 */ BPF_STMT(BPF_RET | BPF_K, kRefuse),
  };
  const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
#endif
}

}  // namespace vantrel
