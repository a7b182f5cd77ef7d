// Numeric field types: format, display and reading back; drawing fields.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "screen/format.h"
#include "screen/smform.h"

namespace tv::sm {

// Turns the numbers, texts and dates of fields into display characters, reads typed numbers back,
// and draws fields into a screen buffer. A type from 10 up carries its class in the tens, and from
// 50 to 89 its last digit is the number of decimals: 62 is class 6 with 2 decimals. Drawing runs
// from draw_all through draw_field, which unrolls sub-forms, to draw_one, which clips one field
// and asks element_text for contents that are not characters. The digits allowed in a number come
// from g_draw_pp, read at each draw.
int type_class(int type) { return type < 10 ? type : type / 10; }

Separators separators_of(int type) {
  switch (type_class(type)) {
    case 6: return {U'.', U','};
    case 7: return {U',', 0};
    case 8: return {U',', U'.'};
    default: return {U'.', 0};
  }
}

int decimals_of(int type) { return type >= 50 && type <= 89 ? type % 10 : 0; }

namespace {

// The digits of |x| rounded half away from zero to d decimals: the integer
// part and the decimal part. False when too large to scale.
bool number_digits(double x, int d, std::string* ip, std::string* dp, bool* neg) {
  *neg = std::signbit(x) && x != 0;
  double a = std::fabs(x);
  double scale = std::pow(10.0, d);
  double v = a * scale;
  // The scaled value must fit the 64-bit integer below; the negated test also sends a NaN this
  // way.
  if (!(v < 9.0e18)) {
    // Left as it is: the integer digits of the value itself.
    char b[400];
    std::snprintf(b, sizeof b, "%.0f", std::floor(a));
    *ip = b;
    dp->assign(static_cast<size_t>(d), '0');
    return false;
  }
  auto r = static_cast<unsigned long long>(std::floor(v + 0.5));
  std::string s = std::to_string(r);
  // Pads so that at least one integer digit is left: 0.05 with d = 2 gives "5", then "005", split
  // into "0" and "05".
  if (static_cast<int>(s.size()) <= d) s.insert(0, static_cast<size_t>(d + 1) - s.size(), '0');
  *ip = s.substr(0, s.size() - static_cast<size_t>(d));
  *dp = s.substr(s.size() - static_cast<size_t>(d));
  // A value that rounds to zero loses its sign: -0.001 with 2 decimals shows as 0.00.
  if (r == 0) *neg = false;
  return true;
}

int integer_width(const std::string& ip, bool neg, bool thousands) {
  int n = static_cast<int>(ip.size());
  int w = n + (neg ? 1 : 0);
  // 1234567 has 7 digits, so (7 - 1) / 3 = 2 separators and a width of 9, or 10 with a minus.
  if (thousands && n > 3) w += (n - 1) / 3;
  return w;
}

}  // namespace

NumFormat numeric_format(const Field& fd, int requested_width) {
  NumFormat f;
  int d = decimals_of(fd.type);
  f.dec_w = d > 0 ? d + 1 : 0;
  bool thousands = separators_of(fd.type).thousands != 0;
  // The room left for the integer part once the decimals are taken off; -1 means no width was
  // asked for. Type 62 in width 10 leaves 10 - 3 = 7.
  int reserve = requested_width > 0 ? requested_width - (fd.type >= 10 ? f.dec_w : 0) : -1;
  int widest = 0, fit = 0;
  for (const Elem& e : fd.elems) {
    int w;
    bool neg = false;
    if (e.is_text) {
      w = static_cast<int>(e.text.size());
    } else {
      std::string ip, dp;
      number_digits(e.num, d, &ip, &dp, &neg);
      w = integer_width(ip, neg, thousands);
    }
    // The sign flag is that of the widest element, the first one on a tie.
    if (w > widest) {
      widest = w;
      f.negative = neg;
    }
    // An element too wide for the room does not widen the field: with room 7, 1234.5 (width 5 as
    // 1,234) counts and 1234567 (width 9) does not, so int_w is 5.
    if (reserve >= 0 && w <= reserve) fit = std::max(fit, w);
  }
  f.int_w = reserve >= 0 ? fit : widest;
  f.total = f.int_w + f.dec_w;
  return f;
}

std::u32string numeric_text(const Field& fd, const Elem& e, int width, int pp) {
  if (width <= 0) return U"";
  std::u32string s;
  if (e.is_text) {
    s = e.text;
  } else {
    int d = decimals_of(fd.type);
    Separators sep = separators_of(fd.type);
    std::string ip, dp;
    bool neg;
    number_digits(e.num, d, &ip, &dp, &neg);
    // Too many digits for ⎕PP give asterisks even where the width would do: 123456789 with 2
    // decimals needs 11 digits, over a pp of 10.
    if (static_cast<int>(ip.size()) + d > pp) return std::u32string(static_cast<size_t>(width), U'*');
    if (neg) s += U'-';
    size_t n = ip.size();
    for (size_t i = 0; i < n; ++i) {
      // A separator goes where a multiple of three digits remains: for 7 digits, before indexes 1
      // and 4.
      if (sep.thousands && i > 0 && (n - i) % 3 == 0) s += sep.thousands;
      s += static_cast<char32_t>(ip[i]);
    }
    if (d > 0) {
      s += sep.decimal;
      for (char c : dp) s += static_cast<char32_t>(c);
    }
  }
  for (char32_t& c : s)
    if (c < 32) c = U' ';
  // Never cut: a shortened number would read as another value.
  if (static_cast<int>(s.size()) > width) return std::u32string(static_cast<size_t>(width), U'*');
  return std::u32string(static_cast<size_t>(width) - s.size(), U' ') + s;
}

bool numeric_parse(const std::u32string& text, int type, int pp, double* out) {
  size_t a = 0, b = text.size();
  while (a < b && (text[a] == U' ' || text[a] == 0)) ++a;
  while (b > a && (text[b - 1] == U' ' || text[b - 1] == 0)) --b;
  if (a == b) return false;
  Separators sep = separators_of(type);
  std::string s;
  bool neg = false, point = false;
  int idig = 0, ddig = 0;
  size_t i = a;
  if (text[i] == U'-' || text[i] == U'¯') {
    neg = true;
    ++i;
  }
  for (; i < b; ++i) {
    char32_t c = text[i];
    if (c >= U'0' && c <= U'9') {
      s += static_cast<char>(c);
      (point ? ddig : idig)++;
    } else if (c == sep.decimal && !point) {
      point = true;
      // strtod gets a point whatever the class's decimal separator is; the sign stays out of s and
      // is applied at the end.
      s += '.';
    } else if (sep.thousands && c == sep.thousands && !point) {
      // Thousands separators are dropped without checking their places, so 1,2,34 reads as 1234;
      // after the decimal separator they are refused.
      continue;
    } else {
      return false;
    }
  }
  if (idig + ddig == 0) return false;
  // Leading zeros are no digits of the number.
  size_t lead = 0;
  // Only the count shrinks, s keeps its zeros: 007 counts as one digit, and a lone 0 still counts
  // as one.
  while (lead < s.size() && s[lead] == '0' && idig > 1) {
    ++lead;
    --idig;
  }
  if (type >= 50) {
    // The type's decimals are reserved whether typed or not: type 62 with pp 10 takes at most 8
    // integer digits.
    if (idig > pp - type % 10) return false;
  } else if (idig + ddig > pp) {
    return false;
  }
  if (type >= 50 && ddig > type % 10) return false;
  if (type < 50 && ddig > 0 && type >= 5 && type <= 9) {
    // Types without decimals take a value with decimals as typed.
  }
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (!end || *end || !std::isfinite(v)) return false;
  *out = neg ? -v : v;
  return true;
}

// ---------------------------------------------------------------- drawing

void holder_origin(const Form& form, int i, int* row, int* col) {
  int r = 0, c = 0;
  // Scrolling is included through data_row: a holder at top 5 showing from row 2 adds 3, so its
  // child at top 4 stands on screen row 7.
  for (int p = form.f[static_cast<size_t>(i)].parent; p >= 0; p = form.f[static_cast<size_t>(p)].parent) {
    r += form.f[static_cast<size_t>(p)].data_row();
    c += form.f[static_cast<size_t>(p)].data_col();
  }
  *row = r;
  *col = c;
}

Rect field_window(const Form& form, int i, bool clip) {
  int orow, ocol;
  holder_origin(form, i, &orow, &ocol);
  const Field& fd = form.f[static_cast<size_t>(i)];
  Rect w{orow + fd.top, ocol + fd.left, orow + fd.bottom(), ocol + fd.right()};
  if (!clip) return w;
  // The intersection may come out empty, with top past bottom or left past right; the caller must
  // test for that.
  for (int p = fd.parent; p >= 0; p = form.f[static_cast<size_t>(p)].parent) {
    Rect h = field_window(form, p, false);
    w.top = std::max(w.top, h.top);
    w.left = std::max(w.left, h.left);
    w.bottom = std::min(w.bottom, h.bottom);
    w.right = std::min(w.right, h.right);
  }
  return w;
}

std::u32string element_text(const Field& fd, int r, int pp) {
  if (r < 0 || r >= static_cast<int>(fd.elems.size())) return U"";
  const Elem& e = fd.elems[static_cast<size_t>(r)];
  if (fd.family == FAM_NUMERIC) return numeric_text(fd, e, fd.width, pp);
  if (e.is_text) return e.text;
  std::u32string s = date_text(fd.type, static_cast<int64_t>(e.num));
  if (static_cast<int>(s.size()) > fd.width) return std::u32string(static_cast<size_t>(fd.width), U'*');
  return s;
}

int g_draw_pp = 10;

namespace {

void draw_one(const Form& form, int i, screen::Buffer& buf, bool active, int pp) {
  const Field& fd = form.f[static_cast<size_t>(i)];
  Rect w = field_window(form, i, true);
  w.top = std::max(w.top, 0);
  w.left = std::max(w.left, 0);
  w.bottom = std::min(w.bottom, buf.rows() - 1);
  w.right = std::min(w.right, buf.cols() - 1);
  if (w.top > w.bottom || w.left > w.right) return;
  int orow, ocol;
  holder_origin(form, i, &orow, &ocol);
  // Where content row 0 and column 0 would fall, possibly outside the window when the field is
  // scrolled.
  int dr = orow + fd.data_row(), dc = ocol + fd.data_col();
  // Blanks the whole window first, so cells past the end of the contents don't keep what was
  // there.
  buf.fill(w.top, w.left, w.bottom, w.right, {U' ', fd.attr});
  bool per = !fd.attrs.empty();
  for (int r = w.top; r <= w.bottom; ++r) {
    int cr = r - dr;
    if (fd.family == FAM_CHAR) {
      if (cr < 0 || cr >= fd.crows) continue;
      for (int c = w.left; c <= w.right; ++c) {
        int cc = c - dc;
        if (cc < 0 || cc >= fd.ccols) continue;
        size_t k = static_cast<size_t>(cr) * static_cast<size_t>(fd.ccols) + static_cast<size_t>(cc);
        char32_t ch = fd.text[k];
        buf.at(r, c) = {ch < 32 ? U' ' : ch, per && k < fd.attrs.size() ? fd.attrs[k] : fd.attr};
      }
    } else {
      if (cr < 0 || cr >= static_cast<int>(fd.elems.size())) continue;
      std::u32string t = element_text(fd, cr, pp);
      uint32_t a = per && static_cast<size_t>(cr) < fd.attrs.size() ? fd.attrs[static_cast<size_t>(cr)] : fd.attr;
      // Numbers stand in the field's window, whatever its first column shown.
      int c0 = ocol + fd.left;
      for (int c = w.left; c <= w.right; ++c) {
        int k = c - c0;
        if (k < 0 || k >= static_cast<int>(t.size())) continue;
        char32_t ch = t[static_cast<size_t>(k)];
        buf.at(r, c) = {ch < 32 ? U' ' : ch, a};
      }
    }
  }
  // Comes last, so the active attribute overrides the per-element ones.
  if (active && fd.has_active) buf.recolour(w.top, w.left, w.bottom, w.right, fd.active);
}

}  // namespace

void draw_field(const Form& form, int i, screen::Buffer& buf, bool active) {
  if (form.f[static_cast<size_t>(i)].family != FAM_SUBFORM) {
    draw_one(form, i, buf, active, g_draw_pp);
    return;
  }
  // A sub-form: its fields in order, each sub-form's fields where it stands.
  struct Level {
    int first, count, next;
  };
  std::vector<Level> stack;
  const Field& s = form.f[static_cast<size_t>(i)];
  stack.push_back({s.first_child, s.nchild, 0});
  while (!stack.empty()) {
    Level& l = stack.back();
    if (l.next >= l.count) {
      stack.pop_back();
      continue;
    }
    // Steps next before any push: push_back may move the stack's storage, and l must not be used
    // after it.
    int k = l.first + l.next++;
    const Field& fd = form.f[static_cast<size_t>(k)];
    if (fd.family == FAM_SUBFORM)
      stack.push_back({fd.first_child, fd.nchild, 0});
    else
      draw_one(form, k, buf, active, g_draw_pp);
  }
}

void draw_all(const Form& form, screen::Buffer& buf) {
  for (int i = 0; i < form.top_count; ++i) {
    const Field& fd = form.f[static_cast<size_t>(i)];
    if (fd.top > buf.rows() - 1) {
      // With the fields sorted, no later one can start on the screen either.
      if (form.top_sorted) break;
      continue;
    }
    draw_field(form, i, buf, false);
  }
}

}  // namespace tv::sm
