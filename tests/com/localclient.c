/* A client of a bound server program (Bind's OutOfProcessServer), as any
 * program that uses a class served by another process would be: it finds
 * the class through the registry file, starts the command line its
 * LocalServer32 names with -Embedding added and one end of a socket pair as
 * descriptor 3 (named by TARVOK_COM_FD), and speaks the runtime's frames (a
 * 4-byte length, then the message: create, names, invoke, release; a
 * started server first says whether it serves).
 *   localclient serve PROGID FILE   the class is FILE's: an object made,
 *                                   called, its state kept, released; the
 *                                   server ends once the client has gone
 *   localclient damaged PROGID      the program the class names is damaged:
 *                                   it says why, makes nothing and ends at once
 *   localclient gone PROGID         the class is registered no more
 * Each check prints "ok …" or "FAIL …"; the exit code is the failures. */
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "com_c.h"
#include "regfile_c.h"

#define RPC_E_DISCONNECTED ((HRESULT)0x80010108u)
#define CO_E_SERVER_EXEC_FAILURE ((HRESULT)0x80080005u)

enum { OP_CREATE = 1, OP_NAMES = 2, OP_INVOKE = 3, OP_RELEASE = 4, OP_STARTED = 5, OP_ANSWER = 0x80 };

static int g_failures;
static void check(int ok, const char* what) {
  printf("%s %s\n", ok ? "ok" : "FAIL", what);
  fflush(stdout);
  g_failures += !ok;
}

/* ---- the server process and its socket */

typedef struct {
  int fd;
  pid_t pid;
} Server;

/* The words of a command line: blank-separated, or between double quotes. */
static int words_of(char* line, char** words, int cap) {
  int n = 0;
  char* p = line;
  while (*p && n < cap - 1) {
    while (*p == ' ') ++p;
    if (!*p) break;
    if (*p == '"') {
      words[n++] = ++p;
      while (*p && *p != '"') ++p;
    } else {
      words[n++] = p;
      while (*p && *p != ' ') ++p;
    }
    if (*p) *p++ = 0;
  }
  words[n] = NULL;
  return n;
}

static int start_server(const char* command, Server* s) {
  char line[PATH_MAX + 64];
  char* words[16];
  snprintf(line, sizeof line, "%s", command);
  int n = words_of(line, words, 14);
  if (n == 0) return 0;
  words[n++] = "-Embedding";
  words[n] = NULL;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  s->pid = fork();
  if (s->pid < 0) return 0;
  if (s->pid == 0) {
    if (dup2(sv[1], 3) < 0) _exit(127);
    setenv("TARVOK_COM_FD", "3", 1);
    execv(words[0], words);
    _exit(127);
  }
  close(sv[1]);
  s->fd = sv[0];
  return 1;
}

/* The server's exit status once it has ended (waited for at most 30 s), or -1. */
static int server_end(Server* s) {
  for (int i = 0; i < 300; ++i) {
    int st;
    pid_t r = waitpid(s->pid, &st, WNOHANG);
    if (r == s->pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    struct timespec t = {0, 100000000};
    nanosleep(&t, NULL);
  }
  kill(s->pid, SIGKILL);
  waitpid(s->pid, NULL, 0);
  return -1;
}

/* ---- messages */

typedef struct {
  uint8_t b[4096];
  size_t n;
} Msg;

static void put(Msg* m, const void* p, size_t n) {
  if (m->n + n > sizeof m->b) return;
  memcpy(m->b + m->n, p, n);
  m->n += n;
}
static void put8(Msg* m, uint8_t v) { put(m, &v, 1); }
static void put16(Msg* m, uint16_t v) { put(m, &v, 2); }
static void put32(Msg* m, uint32_t v) { put(m, &v, 4); }

static int send_msg(int fd, const Msg* m) {
  uint32_t len = (uint32_t)m->n;
  uint8_t frame[sizeof m->b + 4];
  memcpy(frame, &len, 4);
  memcpy(frame + 4, m->b, m->n);
  size_t at = 0;
  while (at < m->n + 4) {
    ssize_t w = send(fd, frame + at, m->n + 4 - at, MSG_NOSIGNAL);
    if (w <= 0) return 0;
    at += (size_t)w;
  }
  return 1;
}

static int read_full(int fd, uint8_t* p, size_t n) {
  size_t at = 0;
  while (at < n) {
    struct pollfd pf = {fd, POLLIN, 0};
    if (poll(&pf, 1, 30000) <= 0) return 0;
    ssize_t r = read(fd, p + at, n - at);
    if (r <= 0) return 0;
    at += (size_t)r;
  }
  return 1;
}

/* The answer to a message of kind op (its payload after the kind); 0 when
 * none came (the server has gone or said something else). */
static int answer(int fd, uint8_t op, Msg* a) {
  uint32_t len;
  a->n = 0;
  if (!read_full(fd, (uint8_t*)&len, 4) || len == 0 || len > sizeof a->b) return 0;
  if (!read_full(fd, a->b, len) || a->b[0] != (op | OP_ANSWER)) return 0;
  a->n = len;
  return 1;
}

static uint32_t get32(const Msg* a, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= a->n) memcpy(&v, a->b + at, 4);
  return v;
}

/* What a server this client started says first: whether it serves, and
 * why not (its UTF-16 text, characters above 127 as '?'). -1 when it said
 * nothing of the kind. */
static HRESULT started(int fd, char* why, size_t cap) {
  Msg a;
  uint32_t len;
  why[0] = 0;
  if (!read_full(fd, (uint8_t*)&len, 4) || len < 9 || len > sizeof a.b) return -1;
  if (!read_full(fd, a.b, len) || a.b[0] != OP_STARTED) return -1;
  a.n = len;
  uint32_t n = get32(&a, 5);
  if (n > (len - 9) / 2) return -1;
  size_t k = 0;
  for (uint32_t i = 0; i < n && k + 1 < cap; ++i) {
    uint16_t c;
    memcpy(&c, a.b + 9 + 2 * i, 2);
    why[k++] = c < 128 ? (char)c : '?';
  }
  why[k] = 0;
  return (HRESULT)get32(&a, 1);
}

static HRESULT create(int fd, const GUID* clsid, uint32_t* id) {
  Msg m = {.n = 0}, a;
  put8(&m, OP_CREATE);
  put(&m, clsid, sizeof *clsid);
  *id = 0;
  if (!send_msg(fd, &m) || !answer(fd, OP_CREATE, &a) || a.n != 9) return RPC_E_DISCONNECTED;
  *id = get32(&a, 5);
  return (HRESULT)get32(&a, 1);
}

/* Calls a method of the object by name with 32-bit integers; its number result. */
static HRESULT call(int fd, uint32_t id, const char* name, int nargs, const int* values, double* result) {
  Msg m = {.n = 0}, a;
  size_t len = strlen(name);
  put8(&m, OP_NAMES);
  put32(&m, id);
  put32(&m, 1);
  put32(&m, (uint32_t)len);
  for (size_t i = 0; i < len; ++i) put16(&m, (uint16_t)name[i]);
  if (!send_msg(fd, &m) || !answer(fd, OP_NAMES, &a) || a.n != 13) return RPC_E_DISCONNECTED;
  HRESULT r = (HRESULT)get32(&a, 1);
  if (r) return r;
  int32_t dispid = (int32_t)get32(&a, 9);
  m.n = 0;
  put8(&m, OP_INVOKE);
  put32(&m, id);
  put32(&m, (uint32_t)dispid);
  put16(&m, DISPATCH_METHOD);
  put8(&m, 1); /* a result is wanted */
  put32(&m, (uint32_t)nargs);
  for (int k = nargs; k-- > 0;) { /* the last argument first */
    put16(&m, VT_I4);
    put32(&m, (uint32_t)values[k]);
  }
  put32(&m, 0);
  if (!send_msg(fd, &m) || !answer(fd, OP_INVOKE, &a) || a.n < 6) return RPC_E_DISCONNECTED;
  r = (HRESULT)get32(&a, 1);
  *result = -1;
  if (a.b[5] && a.n >= 8) {
    uint16_t vt;
    memcpy(&vt, a.b + 6, 2);
    if (vt == VT_I4 && a.n >= 12) *result = (int32_t)get32(&a, 8);
    if (vt == VT_I2 && a.n >= 10) {
      int16_t v;
      memcpy(&v, a.b + 8, 2);
      *result = v;
    }
    if (vt == VT_R8 && a.n >= 16) memcpy(result, a.b + 8, 8);
  }
  return r;
}

static void release(int fd, uint32_t id) {
  Msg m = {.n = 0};
  put8(&m, OP_RELEASE);
  put32(&m, id);
  send_msg(fd, &m);
}

/* ---- the checks */

/* The class of the ProgID and the command line its LocalServer32 holds. */
static char g_class_text[64];
static int class_of(const char* progid, GUID* clsid, char* command, size_t cap) {
  char key[256], *id = g_class_text;
  snprintf(key, sizeof key, "%s\\CLSID", progid);
  snprintf(id, sizeof g_class_text, "%s", reg_get(key));
  if (!parse_guid(id, clsid)) return 0;
  snprintf(key, sizeof key, "CLSID\\%s\\InProcServer32", id);
  if (reg_get(key)[0]) return 0;
  snprintf(key, sizeof key, "CLSID\\%s\\LocalServer32", id);
  snprintf(command, cap, "%s", reg_get(key));
  return command[0] != 0;
}

/* A second client, through the name the running server listens at for
 * its MultiUse class: a Unix socket in the user's private folder. The first
 * client's object counts at 5. */
static void second_client(const GUID* clsid) {
  char folder[PATH_MAX], path[PATH_MAX + 80];
  snprintf(folder, sizeof folder, "%s/tarvok/sv", getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "");
  snprintf(path, sizeof path, "%s/com-%s", folder, g_class_text);
  struct stat fs, ss;
  check(stat(folder, &fs) == 0 && (fs.st_mode & 077) == 0 && stat(path, &ss) == 0 && S_ISSOCK(ss.st_mode),
        "the running server listens at a Unix socket in the user's private folder");
  struct sockaddr_un a = {.sun_family = AF_UNIX};
  size_t n = strlen(path);
  if (n >= sizeof a.sun_path) n = 0; /* too long to reach: the connection fails */
  memcpy(a.sun_path, path, n);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  uint32_t id = 0;
  double r = 0;
  int two_three[] = {2, 3}, one[] = {1};
  check(fd >= 0 && connect(fd, (struct sockaddr*)&a, sizeof a) == 0 && create(fd, clsid, &id) == 0 && id &&
            call(fd, id, "Add", 2, two_three, &r) == 0 && r == 5 && call(fd, id, "Bump", 1, one, &r) == 0 && r == 1,
        "a second client there gets an object of its own");
  if (fd >= 0) close(fd);
}

static int serve(const char* progid, const char* file) {
  GUID clsid;
  char command[PATH_MAX + 8], real[PATH_MAX], want[PATH_MAX + 8];
  check(class_of(progid, &clsid, command, sizeof command), "the class is registered with a local server");
  snprintf(want, sizeof want, "\"%s\"", realpath(file, real) ? real : file);
  check(strcmp(command, want) == 0, "its local server is the bound program");
  Server s;
  if (!start_server(command, &s)) {
    check(0, "the server starts");
    return g_failures;
  }
  char why[512];
  check(started(s.fd, why, sizeof why) == 0 && !why[0], "the started server says that it serves");
  uint32_t id = 0, none = 0;
  GUID other = clsid;
  other.d1 ^= 1;
  check(create(s.fd, &other, &none) == CLASS_E_CLASSNOTAVAILABLE && none == 0,
        "another class: CLASS_E_CLASSNOTAVAILABLE, nothing made");
  check(create(s.fd, &clsid, &id) == 0 && id != 0, "an object made by the started server");
  char link[64], exe[PATH_MAX];
  snprintf(link, sizeof link, "/proc/%d/exe", (int)s.pid);
  ssize_t k = readlink(link, exe, sizeof exe - 1);
  exe[k > 0 ? k : 0] = 0;
  check(strcmp(exe, real) == 0, "the server process runs the bound program");
  double r;
  int two_three[] = {2, 3}, one[] = {1}, four[] = {4};
  check(call(s.fd, id, "Add", 2, two_three, &r) == 0 && r == 5, "Add 2 3 answers 5");
  check(call(s.fd, id, "Bump", 1, one, &r) == 0 && r == 1 && call(s.fd, id, "Bump", 1, four, &r) == 0 && r == 5,
        "the object keeps its state between calls");
  second_client(&clsid);
  check(call(s.fd, id, "Nothing", 1, one, &r) == DISP_E_UNKNOWNNAME, "a name it lacks: DISP_E_UNKNOWNNAME");
  check(call(s.fd, id, "Fail", 1, one, &r) == DISP_E_EXCEPTION && call(s.fd, id, "Bump", 1, one, &r) == 0 && r == 6,
        "an APL error in a call is an exception, and the server serves on");
  release(s.fd, id);
  check(call(s.fd, id, "Add", 2, two_three, &r) == RPC_E_DISCONNECTED, "released, the object answers no more");
  close(s.fd);
  check(server_end(&s) == 0, "the server ends once its last client has gone");
  return g_failures;
}

static int damaged(const char* progid) {
  GUID clsid;
  char command[PATH_MAX + 8];
  check(class_of(progid, &clsid, command, sizeof command), "the class is registered with a local server");
  Server s;
  if (!start_server(command, &s)) {
    check(0, "the server starts");
    return g_failures;
  }
  char why[512];
  HRESULT r = started(s.fd, why, sizeof why);
  printf("the server says: %s\n", why);
  check(r == CO_E_SERVER_EXEC_FAILURE && strstr(why, "resources are damaged"),
        "the damaged program tells its client why it cannot serve");
  uint32_t id = 0;
  check(create(s.fd, &clsid, &id) == RPC_E_DISCONNECTED && id == 0, "the damaged program makes nothing");
  close(s.fd);
  int code = server_end(&s);
  check(code > 0 && code < 128, "it ends at once, reporting failure");
  return g_failures;
}

static int gone(const char* progid) {
  char key[256];
  snprintf(key, sizeof key, "%s\\CLSID", progid);
  check(reg_get(key)[0] == 0 && reg_lines(progid) == 0, "the ProgID is registered no more");
  check(reg_lines("CLSID\\") == 0 && reg_lines("interface\\") == 0 && reg_lines("TypeLib\\") == 0,
        "no class, interface or type library is left");
  return g_failures;
}

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc == 4 && strcmp(argv[1], "serve") == 0) return serve(argv[2], argv[3]);
  if (argc == 3 && strcmp(argv[1], "damaged") == 0) return damaged(argv[2]);
  if (argc == 3 && strcmp(argv[1], "gone") == 0) return gone(argv[2]);
  fprintf(stderr, "usage: localclient serve PROGID FILE | damaged PROGID | gone PROGID\n");
  return 2;
}
