/*
 * Parses semantic version text into three numbers plus pre-release and build identifier lists,
 * renders it back, and orders versions. Parsing removes the build part after the first '+', then
 * the pre-release part after the first '-' of what remains, then requires exactly three numeric
 * core parts. precedence compares the core numbers, then the pre-release lists. The <=> operator
 * breaks ties with the build lists, using the same identifier rules.
 */
#include "desktop/updater/semver.hpp"

#include <algorithm>

namespace zarn::desktop::updater {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Leading zeros are refused, as is overflow: v * 10 + d fits only while v <= (UINT64_MAX - d) /
// 10. So "18446744073709551615" parses and "18446744073709551616" doesn't.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// Empty pieces are kept ("1..2" gives ["1", "", "2"], and "" gives [""]), so the identifier checks
// reject empty identifiers.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto pos = s.find(sep, start);
    out.emplace_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

// Numeric identifiers are compared as numbers and come before alphanumeric
// ones, which are compared in ASCII order.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Numbers of any length are compared without converting them: leading zeros are stripped, then
    // the longer digit string is greater, so "10" > "9". Equal values such as "7" and "007" are
    // then ordered by raw length, putting "7" first.
    auto strip = [](const std::string& s) {
      auto i = s.find_first_not_of('0');
      return i == std::string::npos ? std::string_view() : std::string_view(s).substr(i);
    };
    auto sa = strip(a), sb = strip(b);
    if (sa.size() != sb.size()) return sa.size() <=> sb.size();
    if (auto c = sa.compare(sb); c != 0) return c <=> 0;
    return a.size() <=> b.size();  // build identifiers may keep leading zeros
  }
  // A numeric identifier is less than an alphanumeric one, so "1" < "alpha".
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // When one list is a prefix of the other, the shorter comes first: "alpha" < "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace

Result<Version> Version::parse(std::string_view text) {
  auto bad = [&] { return fail("\"" + std::string(text) + "\" isn't a semantic version", ErrorKind::invalid_data); };
  Version v;
  std::string_view rest = text;
  // The '+' is found first, so a '-' inside build identifiers doesn't start a pre-release. For
  // "1.0.0-rc.1+b-2": build ["b-2"], pre ["rc", "1"], core 1.0.0.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = split(rest.substr(plus + 1), '.');
    for (auto& id : v.build)
      if (!identifier_chars(id)) return bad();
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = split(rest.substr(dash + 1), '.');
    for (auto& id : v.pre) {
      if (!identifier_chars(id)) return bad();
      // Numeric pre-release identifiers may not have leading zeros; build identifiers may, which
      // is why compare_identifier breaks ties by raw length.
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return bad();
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
      !parse_number(core[2], v.patch))
    return bad();
  return v;
}

// Inverse of parse: identifiers are joined with '.', after '-' for pre-release and '+' for build.
std::string Version::text() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) s += (i ? "." : "-") + pre[i];
  for (std::size_t i = 0; i < build.size(); ++i) s += (i ? "." : "+") + build[i];
  return s;
}

std::strong_ordering precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release comes before its release.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  return compare_lists(a.pre, b.pre);
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = precedence(a, b); c != 0) return c;
  // A version with no build identifiers comes first, so 0.1.5 < 0.1.5+1.
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_lists(a.build, b.build);
}

}  // namespace zarn::desktop::updater
