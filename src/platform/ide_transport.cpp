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
#include <deque>

#include "net/ide_message.h"
#include "platform/random.h"

namespace tv::platform::ide {

namespace {

struct Kept {
  std::string text;
  uint32_t generation;
};

struct State {
  std::thread thread;
  int listen_fd = -1;
  int stop_pipe[2] = {-1, -1};
  int pair[2] = {-1, -1};  // [0] read by the interpreter, [1] written here
  int port = 0;
  Options opt;
  // Guarded by mu: the client, its generation and state, the kept messages.
  std::mutex mu;
  int client = -1;
  uint32_t generation = 0;
  bool admitted = false;
  std::deque<Kept> kept;  // in arrival order
  size_t kept_bytes = 0;
  bool running = false;
};
State g;

char g_token_path[512];  // the token file, for the removal at exit

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void announce(uint32_t kind, uint32_t value) {
  Signal s{kSignalTag, kind, value};
  // The socket pair is non-blocking: when the interpreter is far behind
  // (thousands of records) the record is lost, but the messages wait in
  // order and the records before it bring the interpreter to take them all.
  (void)!::send(g.pair[1], &s, sizeof s, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Under mu.
void drop_client_locked() {
  if (g.client < 0) return;
  ::shutdown(g.client, SHUT_RDWR);
  close_fd(g.client);
  g.admitted = false;
  ++g.generation;
}

void set_options(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A client that stops reading cannot hold the interpreter for ever.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void take_client(int fd) {
  std::lock_guard<std::mutex> lk(g.mu);
  if (g.client >= 0) {
    // One client at a time.
    ::close(fd);
    return;
  }
  set_options(fd);
  g.client = fd;
  g.admitted = false;
  ++g.generation;
}

// What the interpreter has not yet taken may hold at most this much: a
// client that sends faster than a busy interpreter reads is closed.
constexpr size_t kKeptLimit = 256u << 20;

// A whole message from the client through the gate.
bool on_message(std::string& msg) {
  bool admitted;
  {
    std::lock_guard<std::mutex> lk(g.mu);
    admitted = g.admitted;
  }
  int verdict = g.opt.gate ? g.opt.gate(msg, admitted) : GATE_CLOSE;
  if (verdict == GATE_CLOSE) return false;
  if (verdict == GATE_CONSUMED) return true;
  {
    std::lock_guard<std::mutex> lk(g.mu);
    if (g.kept_bytes + msg.size() > kKeptLimit) return false;
    if (verdict == GATE_ADMIT) g.admitted = true;
    g.kept_bytes += msg.size();
    g.kept.push_back(Kept{std::move(msg), g.generation});
  }
  announce(SIG_MESSAGE, 0);
  return true;
}

void run() {
  tv::ide::FrameReader reader;
  std::vector<char> buf(65536);
  for (;;) {
    pollfd p[3];
    int n = 0;
    p[n++] = {g.stop_pipe[0], POLLIN, 0};
    int client;
    {
      std::lock_guard<std::mutex> lk(g.mu);
      client = g.client;
    }
    int li = -1, ci = -1;
    if (g.listen_fd >= 0) li = n, p[n++] = {g.listen_fd, POLLIN, 0};
    if (client >= 0) ci = n, p[n++] = {client, POLLIN, 0};
    if (::poll(p, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[0].revents) return;
    if (li >= 0 && (p[li].revents & POLLIN)) {
      int fd = ::accept4(g.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        bool was_empty = client < 0;
        take_client(fd);
        if (was_empty) reader.clear();
      }
    }
    if (ci >= 0 && p[ci].revents) {
      bool keep = true;
      ssize_t k = ::recv(client, buf.data(), buf.size(), 0);
      if (k <= 0) {
        keep = k < 0 && (errno == EINTR || errno == EAGAIN);
      } else {
        reader.feed(buf.data(), static_cast<size_t>(k));
        std::string msg;
        for (;;) {
          auto st = reader.next(&msg);
          if (st == tv::ide::FrameReader::NEED_MORE) break;
          if (st == tv::ide::FrameReader::TOO_LARGE || !on_message(msg)) {
            keep = false;
            break;
          }
        }
      }
      if (!keep) {
        reader.clear();
        {
          std::lock_guard<std::mutex> lk(g.mu);
          if (g.client == client) drop_client_locked();
        }
        announce(SIG_CLOSED, 0);
        // Connected out: the connection was the only one.
        if (g.opt.connect_out) return;
      }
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
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return false;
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
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  std::string text = "port=" + std::to_string(port) + "\ntoken=" + token + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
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
  if (g_token_path[0]) ::unlink(g_token_path);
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
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g.pair) != 0) return fail("socketpair");
  if (::pipe2(g.stop_pipe, O_CLOEXEC) != 0) return fail("pipe");
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket");
  if (o.connect_out) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      int e = errno;
      ::close(fd);
      errno = e;
      return fail("connect");
    }
    set_options(fd);
    g.client = fd;
    ++g.generation;
    g.port = o.port;
  } else {
    g.listen_fd = fd;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail("bind");
    if (::listen(fd, 1) != 0) return fail("listen");
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return fail("getsockname");
    g.port = ntohs(sa.sin_port);
  }
  try {
    g.thread = std::thread(run);
  } catch (...) {
    std::lock_guard<std::mutex> lk(g.mu);
    drop_client_locked();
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
    ssize_t k = ::recv(g.pair[0], &out[n], sizeof(Signal), MSG_DONTWAIT);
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
  if (g.client < 0) return false;
  if (!g.admitted && (generation == 0 || generation != g.generation)) return false;
  size_t done = 0;
  while (done < f.size()) {
    ssize_t k = ::send(g.client, f.data() + done, f.size() - done, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      // The thread sees the hang-up and tells the interpreter.
      ::shutdown(g.client, SHUT_RDWR);
      return false;
    }
    done += static_cast<size_t>(k);
  }
  return true;
}

bool client_admitted() {
  std::lock_guard<std::mutex> lk(g.mu);
  return g.admitted;
}

void stop() {
  remove_token_file();
  if (!g.running) return;
  g.running = false;
  char c = 1;
  (void)!::write(g.stop_pipe[1], &c, 1);
  if (g.thread.joinable()) g.thread.join();
  {
    std::lock_guard<std::mutex> lk(g.mu);
    drop_client_locked();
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
