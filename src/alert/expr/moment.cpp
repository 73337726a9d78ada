/*
 * Reads quoted date and time texts and prints moments back. ParseMoment tries a fixed, ordered
 * list of layouts, and TryLayout steps through one layout's elements, eating each from the front
 * of the text. It then turns the fields into an instant marked as UTC, the local zone or a fixed
 * offset. FormatMoment turns a moment back into wall-clock text with its offset and zone name. The
 * only shared state is the process's local time zone, which is read through localtime_r when
 * parsing and again when printing.
 */
#include "alert/expr/moment.h"

#include <time.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace alert::expr {
namespace {

// One element of a layout, named after the reference moment's pieces.
enum class Piece : uint8_t {
  kLiteral,
  kYear,       // 2006
  kMonth,      // 01
  kMonthName,  // Jan
  kDay,        // 02
  kUnderDay,   // _2
  kWeekday,    // Mon
  kHour,       // 15
  kHour12,     // 3
  kMinute,     // 04
  kSecond,     // 05
  kAmPm,       // PM
  kFraction,   // .999999999
  kZoneName,   // MST
  kOffset,     // -0700
  kColonOffset,     // -07:00
  kZOffset,         // Z0700
  kZColonOffset,    // Z07:00
};

// Only kLiteral elements use `literal`, which views a string literal with static storage, so the
// constexpr tables hold no dangling views.
struct Element {
  Piece piece;
  std::string_view literal = {};
};

using P = Piece;
// A blank inside the text matches any run of blanks in the input (see SkipLiteral).
constexpr Element L(std::string_view text) { return {P::kLiteral, text}; }

// The layouts, tried in this order.
constexpr Element kLayout1[] = {{P::kWeekday}, L(" "), {P::kMonthName}, L(" "), {P::kUnderDay},
                                L(" "), {P::kHour}, L(":"), {P::kMinute}, L(":"), {P::kSecond},
                                L(" "), {P::kYear}};
// A text with a zone name fails layout 1 at the year and is then read by this layout.
constexpr Element kLayout2[] = {{P::kWeekday}, L(" "), {P::kMonthName}, L(" "), {P::kUnderDay},
                                L(" "), {P::kHour}, L(":"), {P::kMinute}, L(":"), {P::kSecond},
                                L(" "), {P::kZoneName}, L(" "), {P::kYear}};
constexpr Element kLayout3[] = {{P::kWeekday}, L(" "), {P::kMonthName}, L(" "), {P::kDay},
                                L(" "), {P::kHour}, L(":"), {P::kMinute}, L(":"), {P::kSecond},
                                L(" "), {P::kOffset}, L(" "), {P::kYear}};
// With no date, month and day default to 1 and the year stays 0, so "3:04PM" reads as 15:04 on
// 0000-01-01 in the local zone.
constexpr Element kLayout4[] = {{P::kHour12}, L(":"), {P::kMinute}, {P::kAmPm}};
constexpr Element kLayout5[] = {{P::kYear}, L("-"), {P::kMonth}, L("-"), {P::kDay}, L("T"),
                                {P::kHour}, L(":"), {P::kMinute}, L(":"), {P::kSecond},
                                {P::kZColonOffset}};
// kSecond already reads a fraction that is not followed by a kFraction element, so
// "2006-01-02T15:04:05.5Z" is taken by layout 5 with the same nanoseconds.
constexpr Element kLayout6[] = {{P::kYear}, L("-"), {P::kMonth}, L("-"), {P::kDay}, L("T"),
                                {P::kHour}, L(":"), {P::kMinute}, L(":"), {P::kSecond},
                                {P::kFraction}, {P::kZColonOffset}};
// Time fields stay 0, so a bare date reads as local midnight.
constexpr Element kLayout7[] = {{P::kYear}, L("-"), {P::kMonth}, L("-"), {P::kDay}};
constexpr Element kLayout8[] = {{P::kYear}, L("-"), {P::kMonth}, L("-"), {P::kDay}, L(" "),
                                {P::kHour}, L(":"), {P::kMinute}};
constexpr Element kLayout9[] = {{P::kYear}, L("-"), {P::kMonth}, L("-"), {P::kDay}, L(" "),
                                {P::kHour}, L(":"), {P::kMinute}, L(":"), {P::kSecond}};
constexpr Element kLayout10[] = {{P::kYear}, L("-"), {P::kMonth}, L("-"), {P::kDay}, L(" "),
                                 {P::kHour}, L(":"), {P::kMinute}, L(":"), {P::kSecond},
                                 {P::kColonOffset}};
// Hour only, then "Z" or an offset, as in "2006-01-02T15Z".
constexpr Element kLayout11[] = {{P::kYear}, L("-"), {P::kMonth}, L("-"), {P::kDay}, L("T"),
                                 {P::kHour}, {P::kZOffset}};
constexpr Element kLayout12[] = {{P::kYear}, L("-"), {P::kMonth}, L("-"), {P::kDay}, L("T"),
                                 {P::kHour}, L(":"), {P::kMinute}, {P::kZOffset}};
constexpr Element kLayout13[] = {{P::kYear}, L("-"), {P::kMonth}, L("-"), {P::kDay}, L("T"),
                                 {P::kHour}, L(":"), {P::kMinute}, L(":"), {P::kSecond},
                                 {P::kZOffset}};
constexpr Element kLayout14[] = {{P::kYear}, L("-"), {P::kMonth}, L("-"), {P::kDay}, L("T"),
                                 {P::kHour}, L(":"), {P::kMinute}, L(":"), {P::kSecond},
                                 {P::kFraction}, {P::kZOffset}};

// Pointer plus count, so tables of different lengths fit in one array type.
struct Layout {
  const Element* elements;
  std::size_t size;
};
template <std::size_t N>
constexpr Layout Of(const Element (&e)[N]) {
  return {e, N};
}
// Order matters because ParseMoment keeps the first layout that reads the whole text.
constexpr std::array<Layout, 14> kLayouts = {
    Of(kLayout1),  Of(kLayout2),  Of(kLayout3),  Of(kLayout4),  Of(kLayout5),
    Of(kLayout6),  Of(kLayout7),  Of(kLayout8),  Of(kLayout9),  Of(kLayout10),
    Of(kLayout11), Of(kLayout12), Of(kLayout13), Of(kLayout14)};

constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kWeekdayNames = {"Sun", "Mon", "Tue", "Wed",
                                                           "Thu", "Fri", "Sat"};

// The bounds check lets callers probe past the end without a separate size test.
bool IsDigitAt(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// One or two digits; exactly two when `fixed`.
bool TakeNumber(std::string_view& s, bool fixed, int& out) {
  // With `fixed` false, "7:" gives 7 and consumes one character. "123" gives 12 and leaves "3",
  // which then fails the layout unless a later element consumes it.
  if (!IsDigitAt(s, 0)) return false;
  if (!IsDigitAt(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// ASCII only, so the result does not depend on the C locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive prefix match, first name in list order wins, and `index` is 0-based. For
// example, "jan" gives 0, while "January" gives 0 but leaves "uary" for the next element to
// reject.
template <std::size_t N>
bool TakeName(std::string_view& s, const std::array<std::string_view, N>& names, int& index) {
  for (std::size_t i = 0; i < N; ++i) {
    const auto& name = names[i];
    // Skipping names longer than the remaining text keeps s[k] in range.
    if (s.size() < name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) same = Lower(s[k]) == Lower(name[k]);
    if (same) {
      index = static_cast<int>(i);
      s.remove_prefix(name.size());
      return true;
    }
  }
  return false;
}

// Only ' ' counts as a blank; tabs are left in place.
std::string_view CutSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// A blank in a layout stands for any run of blanks in the text.
bool SkipLiteral(std::string_view& s, std::string_view literal) {
  while (!literal.empty()) {
    if (literal.front() == ' ') {
      // A layout blank needs a blank in the text or the end of the text; the end case lets the
      // loop finish and leaves the failure to the next element.
      if (!s.empty() && s.front() != ' ') return false;
      literal = CutSpaces(literal);
      s = CutSpaces(s);
      continue;
    }
    if (s.empty() || s.front() != literal.front()) return false;
    s.remove_prefix(1);
    literal.remove_prefix(1);
  }
  return true;
}

// The digits of a fraction after its "." or ","; at most nine are kept.
int32_t Nanoseconds(std::string_view digits) {
  // Pads to nine digits, so "5" gives 500000000. Digits past the ninth are dropped, so
  // "1234567891" gives 123456789. The caller passes digits only.
  int32_t ns = 0;
  std::size_t i = 0;
  for (; i < digits.size() && i < 9; ++i) ns = ns * 10 + (digits[i] - '0');
  for (; i < 9; ++i) ns *= 10;
  return ns;
}

// A separator with no digit after it is not a fraction and is left for later elements.
bool IsFractionStart(std::string_view s) {
  return s.size() >= 2 && (s[0] == '.' || s[0] == ',') && IsDigitAt(s, 1);
}

// Precondition: IsFractionStart(s). All digits are consumed, even beyond nine, so none are left to
// fail the layout.
void TakeFraction(std::string_view& s, int32_t& nanos) {
  std::size_t n = 1;
  while (IsDigitAt(s, n)) ++n;
  nanos = Nanoseconds(s.substr(1, n - 1));
  s.remove_prefix(n);
}

// "+hhmm" or "+hh:mm" into seconds east of UTC.
bool TakeOffset(std::string_view& s, bool colon, int& offset) {
  // For "-07:00" with colon: need is 6, s[3] is ':', hh is "07" and mm is "00", giving -(7*60)*60
  // = -25200.
  std::size_t need = colon ? 6 : 5;
  if (s.size() < need || (s[0] != '+' && s[0] != '-')) return false;
  if (colon && s[3] != ':') return false;
  std::string_view hh = s.substr(1, 2), mm = s.substr(colon ? 4 : 3, 2);
  int h = 0, m = 0;
  // Fixed two-digit reads reject forms such as "+7:00".
  if (!TakeNumber(hh, true, h) || !TakeNumber(mm, true, m)) return false;
  if (h > 24 || m > 60) return false;
  offset = (h * 60 + m) * 60;
  if (s[0] == '-') offset = -offset;
  // Text is consumed only after every check passes, so on failure `s` is unchanged.
  s.remove_prefix(need);
  return true;
}

// Length of a zone abbreviation at the start of `s`, or 0.
std::size_t ZoneNameLength(std::string_view s) {
  if (s.size() < 3) return 0;
  if (s.size() >= 4 && (s.substr(0, 4) == "ChST" || s.substr(0, 4) == "MeST")) return 4;
  // Returns the length of a sign and its digits. The digits are read while the value is at most
  // 23, and a larger value gives 0.
  auto signed_hours = [](std::string_view v) -> std::size_t {
    if (v.empty() || (v[0] != '+' && v[0] != '-')) return 0;
    std::size_t i = 1;
    int x = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9' && x <= 23) x = x * 10 + (v[i++] - '0');
    if (i == 1 || x > 23) return 0;
    return i;
  };
  if (s.substr(0, 3) == "GMT") return 3 + signed_hours(s.substr(3));
  if (s[0] == '+' || s[0] == '-') return signed_hours(s);
  std::size_t upper = 0;
  while (upper < 6 && upper < s.size() && s[upper] >= 'A' && s[upper] <= 'Z') ++upper;
  switch (upper) {
    case 3: return 3;
    case 4: return s[3] == 'T' || s.substr(0, 4) == "WITA" ? 4 : 0;
    case 5: return s[4] == 'T' ? 5 : 0;
    default: return 0;
  }
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Precondition: month is in 1..12, which TryLayout ensures before calling.
int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counting from March puts the leap day last in the year. For example, 2000-03-01 gives era 5,
  // yoe 0, doy 0, doe 0, and 5*146097 - 719468 = 11017.
  y -= m <= 2;
  // Rounds the era down for negative years so the day count stays continuous.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil: 11017 gives 2000-03-01 and 0 gives 1970-01-01.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

// Rounds toward negative infinity: FloorDiv(-1, 86400) is -1, so one second before 1970 lands on
// day -1 at 23:59:59.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// These defaults are returned as they stand when localtime_r fails.
struct LocalZone {
  int offset = 0;
  std::string name = "UTC";
};

LocalZone LocalZoneAt(int64_t unix_seconds) {
  LocalZone zone;
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  // tm_gmtoff and tm_zone are platform extensions of struct tm. A null tm_zone gives an empty
  // name.
  if (localtime_r(&t, &tm) != nullptr) {
    zone.offset = static_cast<int>(tm.tm_gmtoff);
    zone.name = tm.tm_zone != nullptr ? tm.tm_zone : "";
  }
  return zone;
}

// The instant at which the local wall clock shows `civil` (seconds counted as
// if the local zone were UTC), looking the offset up twice so that a time
// near a zone change takes the offset in force at the instant found.
int64_t LocalToUnix(int64_t civil) {
  int offset = LocalZoneAt(civil).offset;
  int at_guess = LocalZoneAt(civil - offset).offset;
  if (at_guess != offset) offset = at_guess;
  return civil - offset;
}

// Any element that does not match returns nullopt, and ParseMoment then moves to the next layout.
std::optional<Moment> TryLayout(std::string_view s, const Layout& layout) {
  int64_t year = 0;
  // -1 marks a month or day that has not been read; both become 1 after the loop.
  int month = -1, day = -1, hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
  bool pm = false, am = false, utc = false;
  std::optional<int> offset;
  std::string zone_name;

  for (std::size_t i = 0; i < layout.size; ++i) {
    const Element& e = layout.elements[i];
    int n = 0;
    switch (e.piece) {
      case P::kLiteral:
        if (!SkipLiteral(s, e.literal)) return std::nullopt;
        break;
      case P::kYear:
        if (s.size() < 4) return std::nullopt;
        for (int k = 0; k < 4; ++k)
          if (!IsDigitAt(s, k)) return std::nullopt;
        // Exactly four digits, so only years 0000 to 9999 can be read.
        year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
        s.remove_prefix(4);
        break;
      case P::kMonth:
        if (!TakeNumber(s, true, month) || month < 1 || month > 12) return std::nullopt;
        break;
      case P::kMonthName:
        if (!TakeName(s, kMonthNames, n)) return std::nullopt;
        month = n + 1;
        break;
      case P::kWeekday:
        if (!TakeName(s, kWeekdayNames, n)) return std::nullopt;  // read, never checked
        break;
      case P::kDay:
      case P::kUnderDay:
        // _2 allows one blank of padding before one or two digits. kDay needs exactly two digits,
        // so a lone "2" fits only _2.
        if (e.piece == P::kUnderDay && !s.empty() && s.front() == ' ') s.remove_prefix(1);
        if (!TakeNumber(s, e.piece == P::kDay, day)) return std::nullopt;
        break;
      case P::kHour:
        if (!TakeNumber(s, false, hour) || hour > 23) return std::nullopt;
        break;
      case P::kHour12:
        // Allows 0 through 12; the AM/PM step below maps this onto 0 to 23.
        if (!TakeNumber(s, false, hour) || hour > 12) return std::nullopt;
        break;
      case P::kMinute:
        if (!TakeNumber(s, true, minute) || minute > 59) return std::nullopt;
        break;
      case P::kSecond:
        if (!TakeNumber(s, true, second) || second > 59) return std::nullopt;
        // A fraction the layout does not name is still read after the seconds.
        if (IsFractionStart(s) &&
            !(i + 1 < layout.size && layout.elements[i + 1].piece == P::kFraction))
          TakeFraction(s, nanos);
        break;
      case P::kAmPm:
        // AM and PM match in capitals only, unlike month and weekday names.
        if (s.size() < 2) return std::nullopt;
        if (s.substr(0, 2) == "PM") pm = true;
        else if (s.substr(0, 2) == "AM") am = true;
        else return std::nullopt;
        s.remove_prefix(2);
        break;
      case P::kFraction:
        // The fraction is optional; without one, nanos stays 0.
        if (IsFractionStart(s)) TakeFraction(s, nanos);
        break;
      case P::kZoneName: {
        // "UTC" is checked before ZoneNameLength and marks the moment as UTC, not as a named zone.
        if (s.substr(0, 3) == "UTC") {
          utc = true;
          s.remove_prefix(3);
          break;
        }
        std::size_t len = ZoneNameLength(s);
        if (len == 0) return std::nullopt;
        zone_name = std::string(s.substr(0, len));
        s.remove_prefix(len);
        break;
      }
      case P::kZOffset:
      case P::kZColonOffset:
        // "Z" means UTC with no offset read; any other text falls through to the numeric offset.
        if (!s.empty() && s.front() == 'Z') {
          utc = true;
          s.remove_prefix(1);
          break;
        }
        [[fallthrough]];
      case P::kOffset:
      case P::kColonOffset: {
        bool colon = e.piece == P::kColonOffset || e.piece == P::kZColonOffset;
        int seconds_east = 0;
        if (!TakeOffset(s, colon, seconds_east)) return std::nullopt;
        offset = seconds_east;
        break;
      }
    }
  }
  // Leftover text fails this layout, and the next one is tried.
  if (!s.empty()) return std::nullopt;

  // For example, 3PM gives 15, 12PM stays 12 and 12AM gives 0.
  if (pm && hour < 12) hour += 12;
  else if (am && hour == 12) hour = 0;
  if (month < 0) month = 1;
  if (day < 0) day = 1;
  // Rejects days such as Feb 30, or Feb 29 in a year that is not a leap year.
  if (day < 1 || day > DaysIn(month, year)) return std::nullopt;

  // Seconds as if the wall clock were UTC; for example, 1970-01-02 01:00:00 gives 86400 + 3600 =
  // 90000.
  const int64_t civil = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  Moment m;
  m.nanos = nanos;
  // Precedence: UTC first, then a numeric offset, then a zone name, then the local zone.
  if (utc) {
    m.zone = Moment::Zone::kUtc;
    m.unix_seconds = civil;
  } else if (offset) {
    m.unix_seconds = civil - *offset;
    LocalZone local = LocalZoneAt(m.unix_seconds);
    if (local.offset == *offset && (zone_name.empty() || zone_name == local.name)) {
      m.zone = Moment::Zone::kLocal;
    } else {
      m.zone = Moment::Zone::kFixed;
      m.fixed_offset = *offset;
      m.fixed_name = zone_name;
    }
  } else if (!zone_name.empty()) {
    // An abbreviation the local zone uses at that time reads in the local
    // zone; any other names a zone of unknown offset (GMT+h gives h hours).
    LocalZone local = LocalZoneAt(LocalToUnix(civil));
    if (local.name == zone_name) {
      m.zone = Moment::Zone::kLocal;
      m.unix_seconds = civil - local.offset;
    } else {
      int east = 0;
      // For "GMT-5", hours is 5 and east is -18000, so the instant is civil + 18000.
      // ZoneNameLength has already checked that the characters after the sign are digits.
      if (zone_name.size() > 3 && zone_name.starts_with("GMT")) {
        int hours = 0;
        for (std::size_t k = 4; k < zone_name.size(); ++k) hours = hours * 10 + (zone_name[k] - '0');
        east = (zone_name[3] == '-' ? -hours : hours) * 3600;
      }
      m.zone = Moment::Zone::kFixed;
      m.fixed_offset = east;
      m.fixed_name = zone_name;
      m.unix_seconds = civil - east;
    }
  } else {
    // With no zone information at all, the wall time is read in the local zone.
    m.zone = Moment::Zone::kLocal;
    m.unix_seconds = LocalToUnix(civil);
  }
  return m;
}

// Drops the seconds of an offset: -25200 gives "-0700" and 19800 gives "+0530". The % 100 keeps
// the hours to two digits within buf.
std::string OffsetText(int offset) {
  int minutes = offset / 60;
  char sign = '+';
  if (minutes < 0) {
    sign = '-';
    minutes = -minutes;
  }
  char buf[8];
  std::snprintf(buf, sizeof buf, "%c%02d%02d", sign, (minutes / 60) % 100, minutes % 60);
  return buf;
}

}  // namespace

std::optional<Moment> ParseMoment(std::string_view text) {
  // Every layout starts with a digit or a weekday name; anything else is
  // plainly a text, and most quoted texts in rules are.
  if (text.empty() || !(IsDigitAt(text, 0) || (Lower(text[0]) >= 'a' && Lower(text[0]) <= 'z')))
    return std::nullopt;
  // The first layout that reads the whole text wins; later layouts are not tried.
  for (const Layout& layout : kLayouts)
    if (auto m = TryLayout(text, layout)) return m;
  return std::nullopt;
}

// A local moment takes the offset and name in force at its own instant. A fixed zone with no name
// shows the offset text in both places, as in "+0530 +0530".
std::string FormatMoment(const Moment& moment) {
  int offset = 0;
  std::string name;
  switch (moment.zone) {
    case Moment::Zone::kLocal: {
      LocalZone local = LocalZoneAt(moment.unix_seconds);
      offset = local.offset;
      name = std::move(local.name);
      break;
    }
    case Moment::Zone::kUtc:
      name = "UTC";
      break;
    case Moment::Zone::kFixed:
      offset = moment.fixed_offset;
      name = moment.fixed_name.empty() ? OffsetText(offset) : moment.fixed_name;
      break;
  }
  // Shifts to wall-clock seconds, then divides with floor rounding so that instants before 1970
  // get the right day and time.
  const int64_t civil = moment.unix_seconds + offset;
  const int64_t days = FloorDiv(civil, 86400);
  const int64_t secs = civil - days * 86400;
  int64_t year = 0;
  int month = 0, day = 0;
  CivilFromDays(days, year, month, day);

  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(year),
                month, day, static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60));
  std::string out = buf;
  // For example, 500000000 prints ".500000000" and is trimmed to ".5". Because nanos is not 0, at
  // least one non-zero digit stops the trimming.
  if (moment.nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", static_cast<int>(moment.nanos));
    std::string fraction = buf;
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  out += ' ';
  out += OffsetText(offset);
  out += ' ';
  out += name;
  return out;
}

}  // namespace alert::expr
