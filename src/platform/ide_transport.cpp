// The remote development environment's transport (see ide_transport.h).
#include "platform/ide_transport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <algorithm>
#include <deque>
#include <vector>
#include <time.h>

#include "platform/ide_frames.h"
#include "platform/random.h"
#include "platform/sys.h"

namespace tv::platform::ide {

namespace {

struct Kept {
  std::string text;
  uint32_t generation;
};

// A connection: the admitted client, or one that has yet to prove the
// token (closed when it has not by its deadline).
struct Conn {
  int fd = -1;
  uint32_t generation = 0;
  bool admitted = false;
  int64_t deadline_ms = 0;  // 0: none (admitted, or connected out)
  tv::ide::FrameReader reader;
};

struct State {
  std::thread thread;
  int listen_fd = -1;
  int stop_pipe[2] = {-1, -1};
  int pair[2] = {-1, -1};  // [0] read by the interpreter, [1] written here
  int port = 0;
  Options opt;
  // Guarded by mu: the connections, the last generation given, the kept
  // messages. (The readers are the transport thread's alone.)
  std::mutex mu;
  std::vector<Conn> conns;
  uint32_t generation = 0;
  std::deque<Kept> kept;  // in arrival order
  size_t kept_bytes = 0;
  bool running = false;
};
State g;

char g_token_path[512];  // the token file, for the removal at exit

// A connection that has not logged in with the token within this time is
// closed; at most this many wait at once (a newer one closes the oldest).
constexpr int64_t kProveMs = 5000;
constexpr size_t kWaitingMax = 16;

void close_fd(int& fd) {
  if (fd >= 0) sys().close(fd);
  fd = -1;
}

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void announce(uint32_t kind, uint32_t value) {
  Signal s{kSignalTag, kind, value};
  // The socket pair is non-blocking: when the interpreter is far behind
  // (thousands of records) the record is lost, but the messages wait in
  // order and the records before it bring the interpreter to take them all.
  (void)!sys().send(g.pair[1], &s, sizeof s, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Under mu.
Conn* conn_of(uint32_t generation) {
  for (Conn& c : g.conns)
    if (c.generation == generation) return &c;
  return nullptr;
}
Conn* admitted_locked() {
  for (Conn& c : g.conns)
    if (c.admitted) return &c;
  return nullptr;
}
void drop_locked(size_t k) {
  sys().shutdown(g.conns[k].fd, SHUT_RDWR);
  close_fd(g.conns[k].fd);
  g.conns.erase(g.conns.begin() + static_cast<std::ptrdiff_t>(k));
}
void drop_all_locked() {
  while (!g.conns.empty()) drop_locked(g.conns.size() - 1);
}

void set_options(int fd) {
  int one = 1;
  sys().setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A client that stops reading cannot hold the interpreter for ever.
  timeval tv{10, 0};
  sys().setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void take_client(int fd, bool connected_out) {
  std::lock_guard<std::mutex> lk(g.mu);
  if (admitted_locked()) {
    // One client at a time.
    sys().close(fd);
    return;
  }
  if (g.conns.size() >= kWaitingMax) drop_locked(0);
  set_options(fd);
  Conn c;
  c.fd = fd;
  c.generation = ++g.generation;
  c.deadline_ms = connected_out ? 0 : now_ms() + kProveMs;
  g.conns.push_back(std::move(c));
}

// What the interpreter has not yet taken may hold at most this much: a
// client that sends faster than a busy interpreter reads is closed.
constexpr size_t kKeptLimit = 256u << 20;

// A whole message from a connection through the gate.
bool on_message(std::string& msg, uint32_t generation) {
  bool admitted;
  {
    std::lock_guard<std::mutex> lk(g.mu);
    Conn* c = conn_of(generation);
    if (!c) return false;
    admitted = c->admitted;
  }
  int verdict = g.opt.gate ? g.opt.gate(msg, admitted) : GATE_CLOSE;
  if (verdict == GATE_CLOSE) return false;
  if (verdict == GATE_CONSUMED) return true;
  {
    std::lock_guard<std::mutex> lk(g.mu);
    if (g.kept_bytes + msg.size() > kKeptLimit) return false;
    if (verdict == GATE_ADMIT) {
      // The client that proved the token: the others go.
      for (size_t k = g.conns.size(); k-- > 0;)
        if (g.conns[k].generation != generation) drop_locked(k);
      Conn& c = g.conns.front();
      c.admitted = true;
      c.deadline_ms = 0;
    }
    g.kept_bytes += msg.size();
    g.kept.push_back(Kept{std::move(msg), generation});
  }
  announce(SIG_MESSAGE, 0);
  return true;
}

// Reads what waits on the connection of this generation; false when it is
// to be closed.
bool read_conn(uint32_t generation, std::vector<char>& buf) {
  int fd;
  {
    std::lock_guard<std::mutex> lk(g.mu);
    Conn* c = conn_of(generation);
    if (!c) return true;
    fd = c->fd;
  }
  ssize_t k = sys().recv(fd, buf.data(), buf.size(), 0);
  if (k <= 0) return k < 0 && (errno == EINTR || errno == EAGAIN);
  {
    std::lock_guard<std::mutex> lk(g.mu);
    Conn* c = conn_of(generation);
    if (!c) return true;
    c->reader.feed(buf.data(), static_cast<size_t>(k));
  }
  std::string msg;
  for (;;) {
    tv::ide::FrameReader::Status st;
    {
      // (The gate may have dropped it meanwhile: it is looked up again.)
      std::lock_guard<std::mutex> lk(g.mu);
      Conn* c = conn_of(generation);
      if (!c) return true;
      st = c->reader.next(&msg);
    }
    if (st == tv::ide::FrameReader::NEED_MORE) return true;
    if (st == tv::ide::FrameReader::TOO_LARGE || !on_message(msg, generation)) return false;
  }
}

void run() {
  std::vector<char> buf(65536);
  std::vector<pollfd> p;
  std::vector<uint32_t> gens;
  for (;;) {
    p.clear();
    gens.clear();
    p.push_back({g.stop_pipe[0], POLLIN, 0});
    if (g.listen_fd >= 0) p.push_back({g.listen_fd, POLLIN, 0});
    const size_t first = p.size();
    int64_t wake = 0;
    {
      std::lock_guard<std::mutex> lk(g.mu);
      // Those that did not prove the token in time go.
      const int64_t now = now_ms();
      for (size_t k = g.conns.size(); k-- > 0;)
        if (g.conns[k].deadline_ms && g.conns[k].deadline_ms <= now) drop_locked(k);
      for (const Conn& c : g.conns) {
        p.push_back({c.fd, POLLIN, 0});
        gens.push_back(c.generation);
        if (c.deadline_ms && (!wake || c.deadline_ms < wake)) wake = c.deadline_ms;
      }
    }
    const int timeout = wake ? static_cast<int>(std::max<int64_t>(0, wake - now_ms()) + 1) : -1;
    if (sys().poll(p.data(), static_cast<nfds_t>(p.size()), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[0].revents) return;
    if (g.listen_fd >= 0 && (p[1].revents & POLLIN)) {
      int fd = sys().accept4(g.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) take_client(fd, false);
    }
    for (size_t i = first; i < p.size(); ++i) {
      if (!p[i].revents) continue;
      const uint32_t gen = gens[i - first];
      if (read_conn(gen, buf)) continue;
      {
        std::lock_guard<std::mutex> lk(g.mu);
        for (size_t k = 0; k < g.conns.size(); ++k)
          if (g.conns[k].generation == gen) {
            drop_locked(k);
            break;
          }
      }
      announce(SIG_CLOSED, 0);
      // Connected out: the connection was the only one.
      if (g.opt.connect_out) return;
    }
  }
}

bool resolve(const std::string& address, int port, sockaddr_in* sa) {
  std::memset(sa, 0, sizeof *sa);
  sa->sin_family = AF_INET;
  sa->sin_port = htons(static_cast<uint16_t>(port));
  std::string a = address.empty() || address == "localhost" ? "127.0.0.1" : address;
  return inet_pton(AF_INET, a.c_str(), &sa->sin_addr) == 1;
}

// A folder of the user's own: made 0700, or an existing one that is a real
// folder (not a link), owned by the user and closed to others.
bool own_folder(const std::string& dir) {
  if (sys().mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (sys().lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

bool is_loopback(const std::string& address) {
  if (address.empty() || address == "localhost") return true;
  in_addr a;
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  return (ntohl(a.s_addr) >> 24) == 127;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

std::string make_token() {
  unsigned char r[16];
  if (random_bytes(r, sizeof r) != 0) return {};
  static const char hex[] = "0123456789abcdef";
  std::string t;
  for (unsigned char c : r) {
    t += hex[c >> 4];
    t += hex[c & 15];
  }
  return t;
}

std::string write_token_file(int port, const std::string& token) {
  std::string dir;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg == '/') {
    std::string d = std::string(xdg) + "/tarvok";
    if (own_folder(d)) dir = d;
  }
  if (dir.empty()) {
    std::string d = "/tmp/tarvok-" + std::to_string(::getuid());
    if (!own_folder(d)) return {};
    dir = d;
  }
  std::string path = dir + "/ide-" + std::to_string(::getpid());
  std::string tmp = path + ".new";
  sys().unlink(tmp.c_str());
  int fd = sys().open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  std::string text = "port=" + std::to_string(port) + "\ntoken=" + token + "\n";
  bool ok = sys().write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = sys().close(fd) == 0 && ok;
  if (!ok || sys().rename(tmp.c_str(), path.c_str()) != 0) {
    sys().unlink(tmp.c_str());
    return {};
  }
  if (path.size() < sizeof g_token_path) {
    std::memcpy(g_token_path, path.c_str(), path.size() + 1);
    static bool registered = false;
    if (!registered) {
      registered = true;
      std::atexit(remove_token_file);
    }
  }
  return path;
}

void remove_token_file() {
  if (g_token_path[0]) sys().unlink(g_token_path);
  g_token_path[0] = 0;
}

bool start(const Options& o, std::string* error) {
  if (g.running) return true;
  g.opt = o;
  sockaddr_in sa;
  if (!resolve(o.address, o.port, &sa)) {
    *error = "the address " + o.address + " is not a dotted IPv4 address";
    return false;
  }
  auto fail = [&](const char* what) {
    *error = std::string(what) + ": " + std::strerror(errno);
    close_fd(g.listen_fd);
    close_fd(g.pair[0]);
    close_fd(g.pair[1]);
    close_fd(g.stop_pipe[0]);
    close_fd(g.stop_pipe[1]);
    return false;
  };
  if (sys().socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g.pair) != 0) return fail("socketpair");
  if (sys().pipe2(g.stop_pipe, O_CLOEXEC) != 0) return fail("pipe");
  int fd = sys().socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket");
  if (o.connect_out) {
    if (sys().connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      int e = errno;
      sys().close(fd);
      errno = e;
      return fail("connect");
    }
    take_client(fd, true);
    g.port = o.port;
  } else {
    g.listen_fd = fd;
    int one = 1;
    sys().setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (sys().bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail("bind");
    if (sys().listen(fd, SOMAXCONN) != 0) return fail("listen");
    socklen_t len = sizeof sa;
    if (sys().getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return fail("getsockname");
    g.port = ntohs(sa.sin_port);
  }
  try {
    g.thread = std::thread(run);
  } catch (...) {
    std::lock_guard<std::mutex> lk(g.mu);
    drop_all_locked();
    return fail("thread");
  }
  g.running = true;
  // A way out that skips the shut-down step still stops the thread (a
  // joinable thread left to the static destructors ends the process).
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(stop);
  }
  return true;
}

bool running() { return g.running; }
int port() { return g.port; }
int signal_fd() { return g.running ? g.pair[0] : -1; }

int read_signals(Signal* out, int max) {
  if (!g.running) return 0;
  int n = 0;
  while (n < max) {
    ssize_t k = sys().recv(g.pair[0], &out[n], sizeof(Signal), MSG_DONTWAIT);
    if (k != static_cast<ssize_t>(sizeof(Signal))) break;
    if (out[n].tag == kSignalTag) ++n;
  }
  return n;
}

bool take_next(std::string* msg, uint32_t* generation) {
  std::lock_guard<std::mutex> lk(g.mu);
  if (g.kept.empty()) return false;
  *msg = std::move(g.kept.front().text);
  if (generation) *generation = g.kept.front().generation;
  g.kept.pop_front();
  g.kept_bytes -= msg->size();
  return true;
}

bool send(std::string_view msg, uint32_t generation) {
  std::string f = tv::ide::frame(msg);
  std::lock_guard<std::mutex> lk(g.mu);
  Conn* c = generation ? conn_of(generation) : admitted_locked();
  if (!c) c = admitted_locked();
  if (!c) return false;
  size_t done = 0;
  while (done < f.size()) {
    ssize_t k = sys().send(c->fd, f.data() + done, f.size() - done, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      // The thread sees the hang-up and tells the interpreter.
      sys().shutdown(c->fd, SHUT_RDWR);
      return false;
    }
    done += static_cast<size_t>(k);
  }
  return true;
}

bool client_admitted() {
  std::lock_guard<std::mutex> lk(g.mu);
  return admitted_locked() != nullptr;
}

void stop() {
  remove_token_file();
  if (!g.running) return;
  g.running = false;
  char c = 1;
  (void)!sys().write(g.stop_pipe[1], &c, 1);
  if (g.thread.joinable()) g.thread.join();
  {
    std::lock_guard<std::mutex> lk(g.mu);
    drop_all_locked();
    g.kept.clear();
    g.kept_bytes = 0;
  }
  close_fd(g.listen_fd);
  close_fd(g.pair[0]);
  close_fd(g.pair[1]);
  close_fd(g.stop_pipe[0]);
  close_fd(g.stop_pipe[1]);
}

std::string host_name() {
  char b[256] = {};
  if (::gethostname(b, sizeof b - 1) != 0) return {};
  return b;
}

int process_id() { return static_cast<int>(::getpid()); }

}  // namespace tv::platform::ide
