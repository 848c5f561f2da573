#include "core/stamps.h"

namespace lockwren::core {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

class StampReader {
  public:
    explicit StampReader(std::string_view s) : s_(s) {}

    // YYYY-MM-DDTHH:MM:SS, an optional fraction of up to nine digits, then Z
    // or an offset ±HH:MM. Other software may write any of these forms.
    std::optional<Instant> read() {
        int year, month, day, hour, minute, second;
        if (!digits(4, year) || !expect('-') || !digits(2, month) || !expect('-') ||
            !digits(2, day) || !(expect('T') || expect('t') || expect(' ')) || !digits(2, hour) ||
            !expect(':') || !digits(2, minute) || !expect(':') || !digits(2, second)) {
            return std::nullopt;
        }
        if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
            second > 60) {
            return std::nullopt;
        }
        std::int64_t nanos = 0;
        if (expect('.')) {
            int n = 0;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
                if (n < 9) nanos = nanos * 10 + (s_[pos_] - '0');
                ++n;
                ++pos_;
            }
            if (n == 0) return std::nullopt;
            for (; n < 9; ++n) nanos *= 10;
        }
        std::int64_t offset = 0;
        if (!(expect('Z') || expect('z'))) {
            const bool minus = expect('-');
            if (!minus && !expect('+')) return std::nullopt;
            int oh, om;
            if (!digits(2, oh) || !expect(':') || !digits(2, om)) return std::nullopt;
            offset = (oh * 60 + om) * 60 * (minus ? -1 : 1);
        }
        if (pos_ != s_.size()) return std::nullopt;
        const std::int64_t days = days_from_civil(year, month, day);
        return Instant{days * 86400 + hour * 3600 + minute * 60 + second - offset, nanos};
    }

  private:
    bool expect(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool digits(int n, int& out) {
        out = 0;
        for (int i = 0; i < n; ++i, ++pos_) {
            if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') return false;
            out = out * 10 + (s_[pos_] - '0');
        }
        return true;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<Instant> read_stamp(std::string_view stamp) {
    return StampReader(stamp).read();
}

int compare_stamps(const std::string& a, const std::string& b) {
    const std::optional<Instant> x = read_stamp(a);
    const std::optional<Instant> y = read_stamp(b);
    if (!x || !y) return (x ? 1 : 0) - (y ? 1 : 0);
    return *x < *y ? -1 : (*y < *x ? 1 : 0);
}

}  // namespace lockwren::core
