// Translation of the ATL dialect into ECMAScript syntax, one character at a time.
#include "regex/atl_regex.h"

#include <cctype>
#include <new>
#include <stdexcept>

namespace zelk::regex {
namespace {

// The cast matters where char is signed: std::ispunct has undefined behaviour for a negative value
// other than EOF, which a byte above 127 would otherwise give.
bool IsPunctuation(char c) {
    return std::ispunct(static_cast<unsigned char>(c)) != 0;
}

// groups counts only the "{" groups. "(" becomes the non-capturing "(?:", so capture g, counted
// from 0, is submatch g + 1 of the ECMAScript expression.
struct Translation {
    std::string ecma;
    std::size_t groups = 0;
};

// Translates the body of a character class after its "[" (and a leading "^"); i is left on "]".
bool TranslateClass(std::string_view p, std::size_t& i, std::string& out) {
    // A "]" in first place is a literal, not the end: "[]a]" comes out as "[\]a]".
    bool empty = true;
    for (; i < p.size(); ++i) {
        const char c = p[i];
        if (c == ']' && !empty) {
            return true;
        }
        empty = false;
        if (c == '\\') {
            if (++i == p.size()) {
                return false;
            }
            const char e = p[i];
            if (e == 'b') {
                // No brackets here, since the text lands inside a class already open: "[\b_]"
                // becomes "[ \t_]".
                out += " \\t";
            } else if (e == 'd') {
                out += "0-9";
            } else if (IsPunctuation(e)) {
                out += '\\';
                out += e;
            } else {
                return false;
            }
        } else if (c == ']' || c == '[' || c == '^') {
            // Escaped to stay literal; a bare "[" before ":", "." or "=" would start a named class
            // in std::regex.
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return false;  // no closing "]"
}

// What the translation ended with, which decides whether a quantifier may follow.
enum class Last {
    Other,       // the start, a group's bracket, "|", "^" or "$": nothing to repeat
    Atom,        // a literal, ".", a class or an escape: "*", "+" or "?" may follow
    Quantifier,  // "*", "+" or "?": only "?" (the lazy form) may follow
    Lazy,        // a lazy quantifier: no quantifier may follow
};

// One pass with no backtracking; a stack checks the nesting and the kind of the previous item
// checks the quantifiers. "{a+}\d" gives "(a+)[0-9]" with one group; a pattern outside the dialect
// gives nullopt.
std::optional<Translation> Translate(std::string_view p) {
    Translation t;
    std::string open;  // the kinds of the open groups, '{' or '(', innermost last
    Last last = Last::Other;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        // Cases that leave this alone, such as literals, escapes and classes, can be repeated.
        Last now = Last::Atom;
        switch (c) {
            case '{':
                open += '{';
                ++t.groups;
                t.ecma += '(';
                now = Last::Other;
                break;
            case '(':
                open += '(';
                t.ecma += "(?:";
                now = Last::Other;
                break;
            case '}':
            case ')':
                // The closer must fit the innermost open group: "{a(b})" fails at "}", because "("
                // is on top.
                if (open.empty() || open.back() != (c == '}' ? '{' : '(')) {
                    return std::nullopt;
                }
                open.pop_back();
                t.ecma += ')';
                now = Last::Other;  // a group is not repeated
                break;
            case '*':
            case '+':
            case '?':
                // In "a*?" the "*" follows an atom and the "?" makes it lazy. "a**" and a leading
                // "*" are refused.
                if (last == Last::Atom) {
                    now = Last::Quantifier;
                } else if (c == '?' && last == Last::Quantifier) {
                    now = Last::Lazy;
                } else {
                    return std::nullopt;
                }
                t.ecma += c;
                break;
            case '|':
            case '^':
            case '$':
                t.ecma += c;
                now = Last::Other;
                break;
            case '[':
                t.ecma += '[';
                // The "^" is consumed here so that a "]" right after it still counts as first in
                // the class, as in "[^]a]".
                if (i + 1 < p.size() && p[i + 1] == '^') {
                    t.ecma += '^';
                    ++i;
                }
                ++i;
                if (!TranslateClass(p, i, t.ecma)) {
                    return std::nullopt;
                }
                t.ecma += ']';
                break;
            case '\\': {
                if (++i == p.size()) {
                    return std::nullopt;
                }
                const char e = p[i];
                if (e == 'b') {
                    // Bracketed, so that a following quantifier repeats the whole set: "\b+"
                    // becomes "[ \t]+".
                    t.ecma += "[ \\t]";
                } else if (e == 'd') {
                    t.ecma += "[0-9]";
                } else if (IsPunctuation(e)) {
                    t.ecma += '\\';
                    t.ecma += e;
                } else {
                    return std::nullopt;
                }
                break;
            }
            case '!':  // the dialect's negation operator is not supported
                return std::nullopt;
            case ']':
                t.ecma += "\\]";
                break;
            default:
                t.ecma += c;  // "." and literals mean the same
                break;
        }
        last = now;
    }
    if (!open.empty()) {
        return std::nullopt;
    }
    return t;
}

}  // namespace

// Checks the dialect's syntax only. "[z-a]" is translated here, yet Compile refuses it because
// std::regex rejects the reversed range.
std::optional<std::string> AtlRegex::TranslateToEcmaScript(std::string_view pattern) {
    auto t = Translate(pattern);
    if (!t) {
        return std::nullopt;
    }
    return std::move(t->ecma);
}

std::optional<AtlRegex> AtlRegex::Compile(std::string_view pattern) {
    auto t = Translate(pattern);
    if (!t) {
        return std::nullopt;
    }
    // Only a rejected expression turns into nullopt; other exceptions, such as a failed
    // allocation, reach the caller.
    try {
        return AtlRegex(std::regex(t->ecma, std::regex::ECMAScript), t->groups);
    } catch (const std::regex_error&) {
        return std::nullopt;
    }
}

// match is written only on success, so a false return or an exception from the search leaves its
// earlier contents.
bool AtlRegex::Search(std::string_view text, AtlMatch& match) const {
    if (text.size() > kMaxTextLength) {
        throw std::length_error("AtlRegex::Search: text longer than kMaxTextLength");
    }
    std::match_results<std::string_view::const_iterator> result;
    if (!std::regex_search(text.begin(), text.end(), result, expression_)) {
        return false;
    }
    // Offsets count from the start of text, with end one past the match: "ab" found in "xxab"
    // gives 2 and 4.
    match.begin = static_cast<std::size_t>(result.position(0));
    match.end = match.begin + static_cast<std::size_t>(result.length(0));
    // Clears captures of an earlier search, and groups that take no part stay nullopt: "{a}|{b}"
    // on "b" fills only groups[1].
    match.groups.assign(groupCount_, std::nullopt);
    for (std::size_t g = 0; g < groupCount_; ++g) {
        const auto& sub = result[g + 1];
        if (sub.matched) {
            match.groups[g] = text.substr(static_cast<std::size_t>(sub.first - text.begin()),
                                          static_cast<std::size_t>(sub.length()));
        }
    }
    return true;
}

}  // namespace zelk::regex
