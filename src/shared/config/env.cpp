/*
 * Renders an EnvSurface as help text, an aligned table or JSON, and checks a process environment
 * for prefixed names that match no known variable. The listings work on a name-sorted copy of
 * Vars, and text layout pads cells by rune count rather than bytes. The near-miss check turns each
 * unknown prefixed name into a warning. Names holding invalid UTF-8 or non-printable runes are
 * escaped first. A suggestion is the closest known name by case-insensitive edit distance.
 */
#include "shared/config/env.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "lib/text/quote.hpp"
#include "lib/text/strings.hpp"

namespace zelkora::config {
namespace {

// Upper-cases ASCII only: every other byte passes through unchanged, including each byte of a
// multi-byte UTF-8 sequence, and no locale is consulted.
std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Width of a cell in runes (continuation bytes of UTF-8 sequences do not count).
size_t RuneCount(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) {
        // A byte of the form 10xxxxxx continues a sequence and every other byte starts a rune, so
        // a two-byte sequence counts as one.
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

void PadTo(std::string& out, std::string_view cell, size_t width) {
    out += cell;
    // A cell already at or past `width` gets no padding, so a too-wide cell pushes the rest of its
    // row right instead of being cut.
    for (size_t w = RuneCount(cell); w < width; ++w) out += ' ';
}

// Rows of cells as aligned columns: every cell but the last of a row is padded to the widest
// cell of its column plus `gap` blanks; the last cell is written as it is.
std::string AlignColumns(const std::vector<std::vector<std::string>>& rows, size_t gap) {
    // Only cells that are not the last of their row set a column width, so the free-text last
    // column never widens the others. With gap 2 in RenderText, column 0 is 11 ("TOOL_HIDDEN") + 2
    // = 13 wide.
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        for (size_t i = 0; i + 1 < row.size(); ++i) {
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], RuneCount(row[i]) + gap);
        }
    }
    std::string out;
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            // Earlier columns are padded even when empty, so a row whose last cell is empty, like
            // TOOL_HIDDEN in the listing, ends in blanks.
            if (i + 1 < row.size()) {
                PadTo(out, row[i], widths[i]);
            } else {
                out += row[i];
            }
        }
        out += '\n';
    }
    return out;
}

// Decodes one rune; invalid bytes come back as U+FFFD, one byte long.
char32_t DecodeRune(std::string_view s, size_t& len) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    len = 1;
    if (c < 0x80) return c;
    // Lead bytes 0x80–0xC1 (continuation bytes and overlong two-byte leads) get length 0 and so
    // U+FFFD. Leads 0xC2–0xDF start two bytes, and their result is always at least 0x80, so only
    // three- and four-byte forms need the range check below.
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    if (n == 0 || s.size() < n) return 0xFFFD;
    // The lead keeps its low 7 − n bits as payload (mask 0x1F for n = 2, 0x0F for n = 3, 0x07 for
    // n = 4), and each continuation byte then adds six bits.
    char32_t r = c & (0xFF >> (n + 1));
    for (size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0xFFFD;
        r = (r << 6) | (b(i) & 0x3F);
    }
    // Rejects overlong three- and four-byte forms, UTF-16 surrogates and values above U+10FFFF.
    // `len` stays 1 on every failure, so the caller advances one byte.
    if ((n == 3 && (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF))) ||
        (n == 4 && (r < 0x10000 || r > 0x10FFFF))) {
        return 0xFFFD;
    }
    len = n;
    return r;
}

// The name as it is shown in a warning: quoted with escapes when it holds a rune that is not
// printable, so that control characters cannot reach the terminal.
std::string ShownName(std::string_view name) {
    for (size_t i = 0; i < name.size();) {
        size_t len = 1;
        char32_t r = DecodeRune(name.substr(i), len);
        // An invalid byte decodes as U+FFFD one byte long; the rune itself is three.
        bool invalid = r == 0xFFFD && len == 1;
        // A single bad rune quotes the whole name, not just that rune.
        if (invalid || !text::IsPrint(r)) return text::Quote(name);
        i += len;
    }
    return std::string(name);
}

}  // namespace

std::vector<EnvVar> EnvSurface::Sorted() const {
    // Sorts a copy so Vars keeps its declared order; stable_sort keeps duplicate names in that
    // order.
    std::vector<EnvVar> out = Vars;
    std::stable_sort(out.begin(), out.end(),
                     [](const EnvVar& a, const EnvVar& b) { return a.Name < b.Name; });
    return out;
}

std::set<std::string> EnvSurface::KnownNames() const {
    std::set<std::string> out;
    for (const auto& v : Vars) out.insert(v.Name);
    return out;
}

std::string EnvSurface::EnvironmentHelp() const {
    std::string out = "ENVIRONMENT:\n";
    size_t width = 0;
    for (const auto& v : Vars) {
        if (v.Common) width = std::max(width, v.Name.size());  // bytes; padding counts runes
    }
    // The width comes from common variables only, so an uncommon long name never widens the help.
    // TOOL_ZONE (9) and TOOL_KEY (8) give 9, so "TOOL_KEY" gets one pad blank before the two-blank
    // gap.
    for (const auto& v : Sorted()) {
        if (!v.Common) continue;
        std::string help = v.Description;
        // A variable with a flag gets " (same as --flag)" appended; one with neither description
        // nor flag yields an empty help text.
        if (!v.Flag.empty()) help = fmt::format("{} (same as {})", v.Description, v.Flag);
        out += "  ";
        PadTo(out, v.Name, width);
        out += "  ";
        out += text::TrimSpace(help);
        out += '\n';
    }
    out += "\n  Prefer these over the equivalent flags for secrets: flag values are\n";
    out += "  visible in `ps` output and in /proc/<pid>/cmdline on Linux.\n";
    return out;
}

std::string EnvSurface::RenderText() const {
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"VARIABLE", "FLAG", "SECRET", "DESCRIPTION"});
    for (const auto& v : Sorted()) {
        // Every variable is listed, common or not, and a non-secret gets an empty SECRET cell.
        rows.push_back({v.Name, v.Flag, v.Secret ? "yes" : "", v.Description});
    }
    std::string out = AlignColumns(rows, 2);
    out +=
        "\nPrefer these over the equivalent flags for secrets: flag values are visible in "
        "`ps`.\n";
    for (const auto& path : ConfigPaths) out += fmt::format("Config dir: {}\n", path);
    return out;
}

Result<std::string> EnvSurface::RenderJSON() const {
    // Only the copy's Vars are replaced, so JSON follows name order while this surface stays
    // unchanged; a codec failure is passed on.
    EnvSurface copy = *this;
    copy.Vars = Sorted();
    auto json = codec::ToJSON(copy, 2);
    if (!json) return Fail(json.error());
    return *json + "\n";
}

std::vector<std::string> EnvSurface::NearMissWarnings(
    const std::vector<std::string>& environ) const {
    std::set<std::string> known = KnownNames();
    // Candidates come in ascending order, so when two known names are equally close, closestName's
    // first-wins tie goes to the one that sorts first.
    std::vector<std::string> candidates(known.begin(), known.end());  // ascending

    std::vector<std::string> warnings;
    for (const auto& entry : environ) {
        // For an entry without "=", find returns npos, so the whole entry is taken as the name.
        std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        if (!name.starts_with(EnvPrefix) || known.contains(std::string(name))) continue;
        bool dynamic = std::any_of(DynamicPrefixes.begin(), DynamicPrefixes.end(),
                                   [&](const std::string& p) { return name.starts_with(p); });
        if (dynamic) continue;

        std::string shown = ShownName(name);
        std::string suggestion = closestName(name, candidates);
        // An empty suggestion means no known name was within the distance limit.
        if (!suggestion.empty()) {
            warnings.push_back(fmt::format("{} is not a recognized {} variable; did you mean {}?",
                                           shown, Binary, suggestion));
        } else {
            warnings.push_back(
                fmt::format("{} is not a recognized {} variable; run `{} config env` to list the "
                            "supported variables",
                            shown, Binary, Binary));
        }
    }
    // Sorting the whole text orders warnings by shown name; a quoted name begins with a double
    // quote and so sorts before unquoted ones.
    std::sort(warnings.begin(), warnings.end());
    return warnings;
}

std::string configKeyToEnvVar(std::string_view key, std::string_view delim) {
    std::string out;
    // With no delimiter the key is only upper-cased; EnvMapper relies on this to upper-case its
    // exclusions.
    if (delim.empty()) return Upper(key);
    for (size_t i = 0; i < key.size();) {
        // The whole delimiter is matched before any byte is copied, so "tls::insecure" with "::"
        // gives "TLS_INSECURE" with one underscore.
        if (key.substr(i).starts_with(delim)) {
            out += '_';
            i += delim.size();
        } else {
            out += key[i++];
        }
    }
    return Upper(out);
}

std::string closestName(std::string_view name, const std::vector<std::string>& candidates) {
    std::string upper = Upper(name);
    const std::string* best = nullptr;
    size_t best_distance = 0;
    for (const auto& c : candidates) {
        // Both sides are upper-cased per candidate; only ASCII letters change, so all other bytes
        // must match exactly.
        size_t d = levenshtein(upper, Upper(c));
        // Strict less-than keeps the earlier candidate on a tie.
        if (best == nullptr || d < best_distance) {
            best = &c;
            best_distance = d;
        }
    }
    // The limit uses the byte length of `name`: 9 bytes allow 9/3 + 2 = 5 edits, so "TOOL_ZONF", 1
    // edit from TOOL_ZONE, gets a suggestion.
    if (best == nullptr || best_distance > name.size() / 3 + 2) return {};
    return *best;
}

size_t levenshtein(std::string_view a, std::string_view b) {
    if (a == b) return 0;
    // Keeps two rows of the edit table: prev[j] is the distance from the first i−1 bytes of `a` to
    // the first j bytes of `b`.
    std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            // Takes the cheapest of deletion, insertion, and substitution (free when the bytes
            // match).
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
        }
        // After the swap, prev holds the row just finished, so the result is read from prev. With
        // an empty `a` the loop never runs and the result is b.size().
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

}  // namespace zelkora::config
