#pragma once
// Error values with a chain of context messages. The outermost message comes first; the chain
// is displayed joined by ": " in notices and logs, and as "caused by" lines in fatal reports.
#include <any>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace util {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // An error whose root cause is a value callers can recognise by its type through any number of
    // contexts (a version refusal, an operating-system error code).
    template <class Cause>
    static Error with_cause(Cause cause, std::string message) {
        Error e(std::move(message));
        e.cause_ = std::move(cause);
        return e;
    }
    // The root cause as that type, or null.
    template <class Cause>
    const Cause* cause() const { return std::any_cast<Cause>(&cause_); }

    // Wraps this error in an outer context message.
    Error context(std::string outer) && {
        chain_.insert(chain_.begin(), std::move(outer));
        return std::move(*this);
    }
    Error context(std::string outer) const& {
        Error e = *this;
        return std::move(e).context(std::move(outer));
    }

    // The outermost message alone.
    const std::string& message() const {
        static const std::string empty;
        return chain_.empty() ? empty : chain_.front();
    }
    // Outermost first, root cause last.
    const std::vector<std::string>& chain() const { return chain_; }
    // The whole chain joined by ": ".
    std::string full() const {
        std::string s;
        for (size_t i = 0; i < chain_.size(); ++i) {
            if (i) s += ": ";
            s += chain_[i];
        }
        return s;
    }

private:
    std::vector<std::string> chain_;
    std::any cause_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

// Adds a context message to the error of a result, if any.
template <class T>
Result<T> with_context(Result<T> r, std::string outer) {
    if (!r) return std::unexpected(std::move(r.error()).context(std::move(outer)));
    return r;
}

}  // namespace util
