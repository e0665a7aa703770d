// The one error type of the program, and the Expected<T> result that every fallible operation
// returns. An error is its text (exactly what the user sees) plus, for the kinds that callers
// test for, a typed detail that can be asked for with as<T>().
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vantro {

// Base of the typed error details (an API error response, a failed task, ...). A detail knows
// its own text; Error::of takes it from there.
struct ErrorDetail {
    virtual ~ErrorDetail() = default;
    virtual std::string Error() const = 0;
};

class Error {
  public:
    // A plain error: text only.
    explicit Error(std::string text) : message(std::move(text)) {}

    // An error of a kind that callers may ask for; its text is the detail's own.
    template <class D>
    static vantro::Error of(D detail) {
        auto shared = std::make_shared<const D>(std::move(detail));
        vantro::Error e(shared->Error());
        e.typedDetail = std::move(shared);
        return e;
    }

    const std::string& text() const { return message; }

    // The typed detail, or nullptr when the error is of another kind (or plain).
    template <class D>
    const D* as() const {
        return dynamic_cast<const D*>(typedDetail.get());
    }

    bool isPlain() const { return typedDetail == nullptr; }

    // The same error with its text prefixed; the typed detail stays, so a caller further up can
    // still ask what kind of error it was.
    vantro::Error withContext(std::string_view prefix) && {
        message.insert(0, prefix);
        return std::move(*this);
    }
    vantro::Error withContext(std::string_view prefix) const& {
        return vantro::Error(*this).withContext(prefix);
    }

    // The same error with more said after its text, its kind kept.
    vantro::Error withSuffix(std::string_view suffix) && {
        message.append(suffix);
        return std::move(*this);
    }

  private:
    std::string message;
    std::shared_ptr<const ErrorDetail> typedDetail;
};

template <class T>
using Expected = std::expected<T, Error>;

// The value of a successful operation that has no result.
using Status = Expected<void>;

inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected<Error>(Error(std::move(text)));
}
inline std::unexpected<Error> fail(Error e) {
    return std::unexpected<Error>(std::move(e));
}

}  // namespace vantro
