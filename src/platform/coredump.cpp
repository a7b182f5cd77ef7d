// The ELF core of a copy of this process. The copy runs only
// async-signal-safe calls (it is the fork of a process with threads): it
// reads its own mappings and auxiliary vector from /proc, writes the notes a
// debugger needs (the thread's status with its registers, the process's
// name, the auxiliary vector) and the memory of its writable and anonymous
// mappings; read-only mappings of files are listed without their bytes (the
// debugger reads those from the files). Pages the kernel will not copy out
// stay holes (zeros). The ELF header goes last, so a file without it was
// not finished.
#include "platform/coredump.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/procfs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/sys.h"

namespace tv::platform {

namespace {

#if defined(__x86_64__)

constexpr size_t kPage = 4096;
constexpr size_t kMaxSegments = 8192;

struct Segment {
  uint64_t start, end, offset;
  const char* path;  // in g_maps, up to its line end (nullptr: none)
  size_t path_len;
  uint32_t flags;  // PF_R, PF_W, PF_X
  bool dump;       // its bytes go into the file
};

// The copy's working storage: static, nothing allocates in it.
char g_maps[1 << 20];
Segment g_seg[kMaxSegments];
unsigned char g_auxv[4096];
unsigned char g_notes[1 << 17];
unsigned char g_files[1 << 16];
Elf64_Phdr g_phdr[kMaxSegments + 1];
ucontext_t g_context;

bool write_at(int fd, const void* p, size_t n, uint64_t off) {
  const char* c = static_cast<const char*>(p);
  while (n) {
    // The system call itself: a checking library's wrapper would read the
    // memory first (and refuse the poisoned parts of a heap).
    ssize_t r = ::syscall(SYS_pwrite64, fd, c, n, static_cast<off_t>(off));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
    off += static_cast<uint64_t>(r);
  }
  return true;
}

// Memory into the file: what the kernel cannot copy out (EFAULT) is left
// as a hole, a page at a time.
// It reads every mapping of the process, the sanitizer's red zones too.
__attribute__((no_sanitize_address)) bool all_zero(const void* p, uint64_t n) {
  const uint64_t* w = static_cast<const uint64_t*>(p);
  for (uint64_t i = 0; i < n / 8; ++i)
    if (w[i]) return false;
  return true;
}

// A chunk of zeros is left as a hole of the file (the file's length is set
// at the end), so memory reserved and never written takes no disk.
void copy_memory(int fd, uint64_t addr, uint64_t n, uint64_t off) {
  constexpr uint64_t kChunk = 1 << 20;
  for (uint64_t done = 0; done < n;) {
    const uint64_t k = n - done < kChunk ? n - done : kChunk;
    if (k % 8 == 0 && all_zero(reinterpret_cast<const void*>(addr + done), k)) {
      done += k;
      continue;
    }
    if (!write_at(fd, reinterpret_cast<const void*>(addr + done), k, off + done)) {
      for (uint64_t p = 0; p < k; p += kPage)
        write_at(fd, reinterpret_cast<const void*>(addr + done + p), kPage, off + done + p);
    }
    done += k;
  }
}

size_t read_file(const char* path, void* out, size_t cap) {
  int fd = sys().open(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return 0;
  size_t n = 0;
  while (n < cap) {
    ssize_t r = sys().read(fd, static_cast<char*>(out) + n, cap - n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += static_cast<size_t>(r);
  }
  sys().close(fd);
  return n;
}

uint64_t hex_at(const char*& p) {
  uint64_t v = 0;
  for (;; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') v = v * 16 + static_cast<uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<uint64_t>(c - 'a' + 10);
    else return v;
  }
}

bool starts(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// The mappings of /proc/self/maps: "start-end perms offset dev inode path".
size_t read_segments() {
  const size_t len = read_file("/proc/self/maps", g_maps, sizeof g_maps - 1);
  g_maps[len] = 0;
  size_t n = 0;
  for (const char* p = g_maps; *p && n < kMaxSegments;) {
    const char* line_end = std::strchr(p, '\n');
    if (!line_end) line_end = p + std::strlen(p);
    Segment s{};
    s.start = hex_at(p);
    if (*p == '-') ++p;
    s.end = hex_at(p);
    if (*p == ' ') ++p;
    const bool r = p[0] == 'r', w = p[1] == 'w', x = p[2] == 'x';
    const char* q = p;
    while (q < line_end && *q != ' ') ++q;
    while (q < line_end && *q == ' ') ++q;
    s.offset = hex_at(q);
    // The path: the sixth field, if any.
    const char* path = p;
    for (int field = 0; field < 4 && path < line_end; ++field) {
      while (path < line_end && *path != ' ') ++path;
      while (path < line_end && *path == ' ') ++path;
    }
    const bool anonymous = path >= line_end || *path == '[';
    const bool special = starts(path, "[vvar") || starts(path, "[vsyscall]") || starts(path, "/dev/");
    s.flags = (r ? PF_R : 0) | (w ? PF_W : 0) | (x ? PF_X : 0);
    s.dump = r && !special && (w || anonymous);
    s.path = anonymous ? nullptr : path;
    s.path_len = anonymous ? 0 : static_cast<size_t>(line_end - path);
    if (s.end > s.start) g_seg[n++] = s;
    p = *line_end ? line_end + 1 : line_end;
  }
  return n;
}

// Mappings the process asked never to dump (VM_DONTDUMP: "dd" among the
// VmFlags of /proc/self/smaps, as a sanitizer's shadow memory is) keep no
// bytes in the file, as the kernel's own dumps leave them out.
char g_smaps_chunk[1 << 16];
char g_smaps_line[1 << 12];

void leave_out_dontdump(size_t n) {
  int fd = sys().open("/proc/self/smaps", O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return;
  size_t len = 0;
  uint64_t current = 0;
  auto line_done = [&] {
    g_smaps_line[len] = 0;
    const char* p = g_smaps_line;
    if ((p[0] >= '0' && p[0] <= '9') || (p[0] >= 'a' && p[0] <= 'f')) {
      const char* q = p;
      const uint64_t start = hex_at(q);
      if (*q == '-') current = start;
    } else if (starts(p, "VmFlags:")) {
      for (const char* f = p + 8; *f; ++f)
        if (f[0] == ' ' && f[1] == 'd' && f[2] == 'd' && (f[3] == ' ' || f[3] == 0 || f[3] == '\n')) {
          for (size_t k = 0; k < n; ++k)
            if (g_seg[k].start == current) g_seg[k].dump = false;
          break;
        }
    }
    len = 0;
  };
  for (;;) {
    ssize_t r = sys().read(fd, g_smaps_chunk, sizeof g_smaps_chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    for (ssize_t i = 0; i < r; ++i) {
      if (g_smaps_chunk[i] == '\n') line_done();
      else if (len + 1 < sizeof g_smaps_line) g_smaps_line[len++] = g_smaps_chunk[i];
    }
  }
  if (len) line_done();
  sys().close(fd);
}

// One note: "CORE", its type and bytes, each part padded to four bytes.
size_t add_note(size_t at, uint32_t type, const void* desc, size_t size) {
  Elf64_Nhdr h{};
  h.n_namesz = 5;
  h.n_descsz = static_cast<Elf64_Word>(size);
  h.n_type = type;
  const size_t need = sizeof h + 8 + ((size + 3) & ~size_t{3});
  if (at + need > sizeof g_notes) return at;
  std::memcpy(g_notes + at, &h, sizeof h);
  std::memcpy(g_notes + at + sizeof h, "CORE\0\0\0", 8);
  std::memcpy(g_notes + at + sizeof h + 8, desc, size);
  return at + need;
}

// The files mapped (NT_FILE): how a debugger finds where the program and
// its libraries lie.
size_t file_note(size_t n) {
  uint64_t count = 0;
  size_t names = 0;
  for (size_t k = 0; k < n; ++k)
    if (g_seg[k].path && g_seg[k].path[0] == '/') ++count;
  uint64_t* words = reinterpret_cast<uint64_t*>(g_files);
  size_t at = 16 + 24 * count;
  if (at > sizeof g_files) return 0;
  words[0] = count;
  words[1] = kPage;
  size_t i = 0;
  for (size_t k = 0; k < n; ++k) {
    const Segment& s = g_seg[k];
    if (!s.path || s.path[0] != '/') continue;
    if (at + s.path_len + 1 > sizeof g_files) return 0;
    words[2 + 3 * i] = s.start;
    words[3 + 3 * i] = s.end;
    words[4 + 3 * i] = s.offset / kPage;
    std::memcpy(g_files + at, s.path, s.path_len);
    g_files[at + s.path_len] = 0;
    at += s.path_len + 1;
    ++i;
  }
  (void)names;
  return at;
}

size_t build_notes(int pid, size_t segments) {
  elf_prstatus st{};
  st.pr_pid = pid;
  st.pr_ppid = getppid();
  const greg_t* g = g_context.uc_mcontext.gregs;
  // elf_gregset_t follows the kernel's user_regs_struct.
  const uint64_t regs[] = {
      static_cast<uint64_t>(g[REG_R15]), static_cast<uint64_t>(g[REG_R14]), static_cast<uint64_t>(g[REG_R13]),
      static_cast<uint64_t>(g[REG_R12]), static_cast<uint64_t>(g[REG_RBP]), static_cast<uint64_t>(g[REG_RBX]),
      static_cast<uint64_t>(g[REG_R11]), static_cast<uint64_t>(g[REG_R10]), static_cast<uint64_t>(g[REG_R9]),
      static_cast<uint64_t>(g[REG_R8]),  static_cast<uint64_t>(g[REG_RAX]), static_cast<uint64_t>(g[REG_RCX]),
      static_cast<uint64_t>(g[REG_RDX]), static_cast<uint64_t>(g[REG_RSI]), static_cast<uint64_t>(g[REG_RDI]),
      ~uint64_t{0},  // orig_rax
      static_cast<uint64_t>(g[REG_RIP]), 0x33,  // cs
      static_cast<uint64_t>(g[REG_EFL]), static_cast<uint64_t>(g[REG_RSP]), 0x2b,  // ss
  };
  static_assert(sizeof regs <= sizeof st.pr_reg);
  std::memcpy(&st.pr_reg, regs, sizeof regs);
  size_t at = add_note(0, NT_PRSTATUS, &st, sizeof st);
  elf_prpsinfo ps{};
  ps.pr_pid = pid;
  ps.pr_state = 'R';
  ps.pr_sname = 'R';
  std::memcpy(ps.pr_fname, "tarvok", 7);
  const size_t args = read_file("/proc/self/cmdline", ps.pr_psargs, sizeof ps.pr_psargs - 1);
  for (size_t k = 0; k < args; ++k)
    if (!ps.pr_psargs[k]) ps.pr_psargs[k] = ' ';
  at = add_note(at, NT_PRPSINFO, &ps, sizeof ps);
  const size_t aux = read_file("/proc/self/auxv", g_auxv, sizeof g_auxv);
  if (aux) at = add_note(at, NT_AUXV, g_auxv, aux);
  if (const size_t files = file_note(segments)) at = add_note(at, NT_FILE, g_files, files);
  return at;
}

// The copy's work: 0 when the file is whole.
int write_core(int fd, int pid) {
  const size_t n = read_segments();
  if (!n) return 1;
  leave_out_dontdump(n);
  const size_t notes = build_notes(pid, n);
  const uint64_t phoff = sizeof(Elf64_Ehdr);
  const uint64_t notes_off = phoff + sizeof(Elf64_Phdr) * (n + 1);
  uint64_t off = (notes_off + notes + kPage - 1) & ~uint64_t{kPage - 1};
  Elf64_Phdr& note = g_phdr[0];
  note = Elf64_Phdr{};
  note.p_type = PT_NOTE;
  note.p_offset = notes_off;
  note.p_filesz = notes;
  note.p_align = 4;
  for (size_t k = 0; k < n; ++k) {
    Elf64_Phdr& ph = g_phdr[k + 1];
    ph = Elf64_Phdr{};
    ph.p_type = PT_LOAD;
    ph.p_flags = g_seg[k].flags;
    ph.p_vaddr = g_seg[k].start;
    ph.p_memsz = g_seg[k].end - g_seg[k].start;
    ph.p_filesz = g_seg[k].dump ? ph.p_memsz : 0;
    ph.p_offset = off;
    ph.p_align = kPage;
    off += ph.p_filesz;
  }
  if (!write_at(fd, g_phdr, sizeof(Elf64_Phdr) * (n + 1), phoff) || !write_at(fd, g_notes, notes, notes_off)) return 1;
  for (size_t k = 0; k < n; ++k)
    if (g_seg[k].dump) copy_memory(fd, g_seg[k].start, g_phdr[k + 1].p_filesz, g_phdr[k + 1].p_offset);
  if (sys().ftruncate(fd, static_cast<off_t>(off)) != 0) return 1;
  Elf64_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_ident[EI_OSABI] = ELFOSABI_NONE;
  eh.e_type = ET_CORE;
  eh.e_machine = EM_X86_64;
  eh.e_version = EV_CURRENT;
  eh.e_phoff = phoff;
  eh.e_ehsize = sizeof eh;
  eh.e_phentsize = sizeof(Elf64_Phdr);
  eh.e_phnum = static_cast<Elf64_Half>(n + 1);
  if (!write_at(fd, &eh, sizeof eh, 0)) return 1;
  return sys().fsync(fd) == 0 ? 0 : 1;
}

#endif

}  // namespace

bool core_dump_start(const char* path, CoreDump* d) {
#if defined(__x86_64__)
  d->pid = -1;
  const size_t n = std::strlen(path);
  if (n == 0 || n + 8 > sizeof d->temp) return false;
  std::memcpy(d->temp, path, n);
  std::memcpy(d->temp + n, ".XXXXXX", 8);
  const int fd = sys().mkostemp(d->temp, O_CLOEXEC);  // 0600, made new
  if (fd < 0) return false;
  const int pid = static_cast<int>(getpid());
  // The registers of this frame are the thread's in the core.
  getcontext(&g_context);
  const pid_t child = fork();
  if (child == 0) {
    // Nothing of the interpreter's runs here: no signal handler of ours.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGSEGV, SIGBUS})
      sigaction(sig, &dfl, nullptr);
    _exit(write_core(fd, pid));
  }
  sys().close(fd);
  if (child < 0) {
    sys().unlink(d->temp);
    return false;
  }
  d->pid = static_cast<int>(child);
  return true;
#else
  (void)path;
  d->pid = -1;
  return false;
#endif
}

bool core_dump_finish(const char* path, CoreDump* d, int status) {
  bool whole = false;
  if (status == 0) {
    unsigned char head[SELFMAG] = {};
    int fd = sys().open(d->temp, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd >= 0) {
      whole = sys().read(fd, head, sizeof head) == SELFMAG && std::memcmp(head, ELFMAG, SELFMAG) == 0;
      sys().close(fd);
    }
  }
  const bool made = whole && sys().link(d->temp, path) == 0;
  sys().unlink(d->temp);
  d->pid = -1;
  return made;
}

}  // namespace tv::platform
