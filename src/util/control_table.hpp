#pragma once
// A settings record described by one table: per field its key in the stored document and its
// member; for a float control also its range (what a restored value is limited to and what its
// slider spans), the slider's label, hover text, scale and value suffix; for a switch its label.
// Reading, writing, limiting and the panel's sliders iterate the table; the checks at the end let
// a record's header assert at compile time that the table lists every field once, keys are unique
// and every default lies in its range.
//
// Adding a control: the member (its default is the member's initializer) and its row.
#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <utility>

namespace util::controls {

enum class Scale : bool { Linear, Logarithmic };

template <class R>
struct Field {
    std::string_view key;
    float R::*number = nullptr;  // a float control
    bool R::*flag = nullptr;     // a switch
    float lo = 0.0f;
    float hi = 0.0f;
    std::string_view label{};
    std::string_view hover{};
    bool logarithmic = false;
    std::string_view suffix{};  // after the slider's value
};

template <class R>
constexpr Field<R> number(std::string_view key, float R::*member, float lo, float hi, std::string_view label = {},
                          Scale scale = Scale::Linear, std::string_view hover = {}, std::string_view suffix = {}) {
    return {key, member, nullptr, lo, hi, label, hover, scale == Scale::Logarithmic, suffix};
}

template <class R>
constexpr Field<R> flag(std::string_view key, bool R::*member, std::string_view label = {}) {
    Field<R> f{key};
    f.flag = member;
    f.label = label;
    return f;
}

// A field of another type (a choice, a nested record), read and written by the record's own code.
template <class R>
constexpr Field<R> other(std::string_view key) {
    return Field<R>{key};
}

template <class R>
constexpr float default_of(const Field<R>& f) {
    return R{}.*f.number;
}

// The row of a float member; naming a member the table lacks fails to compile where the row is
// looked up at compile time.
template <class R, std::size_t N>
constexpr const Field<R>& field_of(const std::array<Field<R>, N>& table, float R::*member) {
    for (const Field<R>& f : table) {
        if (f.number == member) return f;
    }
    throw "member missing from its control table";
}

template <class R, std::size_t N>
constexpr const Field<R>& field_of(const std::array<Field<R>, N>& table, bool R::*member) {
    for (const Field<R>& f : table) {
        if (f.flag == member) return f;
    }
    throw "member missing from its control table";
}

template <class R, std::size_t N>
constexpr std::array<std::string_view, N> keys_of(const std::array<Field<R>, N>& table) {
    std::array<std::string_view, N> keys{};
    for (std::size_t i = 0; i < N; ++i) keys[i] = table[i].key;
    return keys;
}

// A value that is not finite takes the default; a finite one is brought into [lo, hi] (a zero of
// either sign inside the range is kept as it is).
inline float limited(float value, float lo, float hi, float fallback) {
    if (!std::isfinite(value)) return fallback;
    return value < lo ? lo : (value > hi ? hi : value);
}

// Every float control of `record` limited so.
template <class R, std::size_t N>
void limit(R& record, const std::array<Field<R>, N>& table) {
    const R defaults{};
    for (const Field<R>& f : table) {
        if (f.number) record.*f.number = limited(record.*f.number, f.lo, f.hi, defaults.*f.number);
    }
}

// Compile-time checks.
namespace detail {

struct AnyValue {
    template <class T>
    operator T() const;  // only ever named in unevaluated operands
};

template <class R, class... A>
consteval std::size_t aggregate_arity() {
    if constexpr (requires { R{A{}..., AnyValue{}}; }) {
        return aggregate_arity<R, A..., AnyValue>();
    } else {
        return sizeof...(A);
    }
}

}  // namespace detail

// The number of fields of an aggregate record (a nested record counts once).
template <class R>
inline constexpr std::size_t kFieldCount = detail::aggregate_arity<R>();

// As many rows as the record has fields, each naming a different member (and at most one).
template <class R, std::size_t N>
consteval bool lists_every_field_once(const std::array<Field<R>, N>& table) {
    if (N != kFieldCount<R>) return false;
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].number && table[i].flag) return false;
        for (std::size_t j = i + 1; j < N; ++j) {
            if (table[i].number && table[i].number == table[j].number) return false;
            if (table[i].flag && table[i].flag == table[j].flag) return false;
        }
    }
    return true;
}

template <class R, std::size_t N>
consteval bool keys_unique(const std::array<Field<R>, N>& table) {
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].key.empty()) return false;
        for (std::size_t j = i + 1; j < N; ++j) {
            if (table[i].key == table[j].key) return false;
        }
    }
    return true;
}

// Every float control has a range lo < hi that holds its default.
template <class R, std::size_t N>
consteval bool defaults_in_range(const std::array<Field<R>, N>& table) {
    for (const Field<R>& f : table) {
        if (!f.number) continue;
        const float d = default_of(f);
        if (!(f.lo < f.hi) || !(f.lo <= d && d <= f.hi)) return false;
    }
    return true;
}

// Every float control and switch has a label (for records whose every control has a widget).
template <class R, std::size_t N>
consteval bool every_control_labelled(const std::array<Field<R>, N>& table) {
    for (const Field<R>& f : table) {
        if ((f.number || f.flag) && f.label.empty()) return false;
    }
    return true;
}

}  // namespace util::controls
