/*
 * Takes a command line apart from left to right in a private copy, with one position shared by the
 * main loop and the redirection helper. Each round skips separators, then treats what follows as a
 * quoted text, a redirection, a setting or a plain word. Redirections take effect as they are met,
 * so their order counts, and an error leaves earlier ones and the words already added in place.
 */
#include "host/cmdline.h"

#include "platform/console.h"

namespace tv {

namespace {

bool is_sep(char c) { return c == ' ' || c == '\t'; }

struct Splitter {
  std::string s;
  size_t i = 0;
  std::string* failed;

  size_t word_end(size_t from) const {
    size_t e = from;
    while (e < s.size() && !is_sep(s[e])) ++e;
    return e;
  }
  void skip_seps() {
    while (i < s.size() && is_sep(s[i])) ++i;
  }
  // The next word, for a redirection whose file name stands apart.
  bool next_word(std::string* w) {
    skip_seps();
    if (i >= s.size()) return false;
    size_t e = word_end(i);
    *w = s.substr(i, e - i);
    i = e;
    return true;
  }

  CmdlineResult redirect(std::string text, int fd, int mode) {
    if (text.empty() && !next_word(&text)) return CMDLINE_SYNTAX;
    // Closing is tested first, since the duplication test below accepts only a digit after the
    // ampersand.
    if (text == "&-") {
      platform::fd_close(fd);
      return CMDLINE_OK;
    }
    if (text[0] == '&') {
      if (text.size() != 2 || text[1] < '0' || text[1] > '9') return CMDLINE_SYNTAX;
      if (!platform::fd_duplicate(text[1] - '0', fd)) {
        *failed = text;
        return CMDLINE_REDIRECT;
      }
      return CMDLINE_OK;
    }
    // The caller has removed the first ">", so a second one here means append: "2>>log" arrives as
    // ">log" with fd 2.
    if (text[0] == '>') {
      if (mode != 1) return CMDLINE_SYNTAX;
      text.erase(0, 1);
      if (text.empty() && !next_word(&text)) return CMDLINE_SYNTAX;
      mode = 9;
    }
    if (!platform::fd_redirect(text.c_str(), fd, mode)) {
      *failed = text;
      return CMDLINE_REDIRECT;
    }
    return CMDLINE_OK;
  }
};

}  // namespace

CmdlineResult cmdline_split(const std::string& line, std::vector<std::string>* args, std::string* failed) {
  Splitter sp{line, 0, failed};
  std::string& s = sp.s;
  for (;;) {
    sp.skip_seps();
    // A reference, so that a file name consumed by the redirection also moves this loop on.
    size_t& i = sp.i;
    if (i >= s.size()) return CMDLINE_OK;
    size_t e = sp.word_end(i);
    std::string word = s.substr(i, e - i);
    char c = word[0];
    if (c == '"') {
      size_t q = s.find('"', i + 1);
      if (q == std::string::npos) return CMDLINE_SYNTAX;
      // For "a b" the word ends at the blank, before the closing quote, so the text between the
      // quotes is taken whole.
      if (q > e) {  // the quotes hold separators: the quoted text is one word
        std::string w = s.substr(i + 1, q - i - 1);
        if (w.find('=') == std::string::npos) args->push_back(w);
        i = q + 1;
      } else if (q == i + 1) {
        args->push_back("");
        i = q + 1;
      } else {
        // Quotes without separators inside are blanked and the text is read again as an ordinary
        // word, so "a=b" in quotes still counts as a setting.
        s[i] = ' ';
        s[q] = ' ';
        ++i;
      }
      continue;
    }
    if (c >= '0' && c <= '9' && word.size() > 1 && (word[1] == '<' || word[1] == '>')) {
      // The position moves past the operator first, because a file name standing apart is looked
      // for from there.
      i = e;
      CmdlineResult r = sp.redirect(word.substr(2), c - '0', word[1] == '<' ? 0 : 1);
      if (r != CMDLINE_OK) return r;
      continue;
    }
    if (c == '<' || c == '>') {
      i = e;
      CmdlineResult r = sp.redirect(word.substr(1), c == '<' ? 0 : 1, c == '<' ? 0 : 1);
      if (r != CMDLINE_OK) return r;
      continue;
    }
    size_t quote = word.find('"');
    if (quote != std::string::npos) {
      size_t q = s.find('"', i + quote + 1);
      if (q == std::string::npos) return CMDLINE_SYNTAX;
      size_t eq = word.find('=');
      if (eq != std::string::npos && quote < eq) return CMDLINE_SYNTAX;
      i = q + 1;  // a setting with a quoted value: read by the lookup, not passed on
      continue;
    }
    if (word.find('=') == std::string::npos) args->push_back(word);
    i = e;
  }
}

}  // namespace tv
