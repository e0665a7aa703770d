// Composing the steps of an operation on their results, as C++23's monadic operations of
// std::expected do (the standard library here lacks them):
//
//     return readEndpoint(id) | andThen(send) | transform(decode);
//
// andThen(f) runs f on the value and gives its Expected; transform(f) runs f on the value and
// wraps what it gives (nothing: a Status); orElse(f) runs f on the error and gives its Expected;
// withContext(prefix) puts the prefix before an error's text and keeps its kind. Each passes the
// other side on untouched, so the first error ends the chain.
#pragma once

#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/error.hpp"

namespace vantro {
namespace flow {

template <class F>
struct AndThen {
    F f;
};
template <class F>
struct Transform {
    F f;
};
template <class F>
struct OrElse {
    F f;
};

struct Context {
    std::string_view prefix;
};

template <class X>
struct IsExpected : std::false_type {};
template <class T>
struct IsExpected<std::expected<T, Error>> : std::true_type {};
template <class X>
concept AnExpected = IsExpected<std::remove_cvref_t<X>>::value;

// f applied to the value of x, or to nothing when x is a Status.
template <class X, class F>
decltype(auto) onValue(X&& x, F& f) {
    if constexpr (std::is_void_v<typename std::remove_cvref_t<X>::value_type>) {
        return std::invoke(f);
    } else {
        return std::invoke(f, *std::forward<X>(x));
    }
}

template <AnExpected X, class F>
auto operator|(X&& x, AndThen<F> step) {
    using R = std::remove_cvref_t<decltype(onValue(std::forward<X>(x), step.f))>;
    static_assert(IsExpected<R>::value, "andThen takes a step that gives an Expected");
    if (!x.has_value()) {
        return R(std::unexpect, std::forward<X>(x).error());
    }
    return R(onValue(std::forward<X>(x), step.f));
}

template <AnExpected X, class F>
auto operator|(X&& x, Transform<F> step) {
    using U = std::remove_cvref_t<decltype(onValue(std::forward<X>(x), step.f))>;
    using R = Expected<U>;
    if (!x.has_value()) {
        return R(std::unexpect, std::forward<X>(x).error());
    }
    if constexpr (std::is_void_v<U>) {
        onValue(std::forward<X>(x), step.f);
        return R();
    } else {
        return R(onValue(std::forward<X>(x), step.f));
    }
}

template <AnExpected X, class F>
auto operator|(X&& x, OrElse<F> step) {
    using R = std::remove_cvref_t<X>;
    if (x.has_value()) {
        return R(std::forward<X>(x));
    }
    return R(std::invoke(step.f, std::forward<X>(x).error()));
}

template <AnExpected X>
auto operator|(X&& x, Context step) {
    using R = std::remove_cvref_t<X>;
    if (x.has_value()) {
        return R(std::forward<X>(x));
    }
    return R(std::unexpect, std::forward<X>(x).error().withContext(step.prefix));
}

}  // namespace flow

template <class F>
flow::AndThen<F> andThen(F f) {
    return {std::move(f)};
}
template <class F>
flow::Transform<F> transform(F f) {
    return {std::move(f)};
}
template <class F>
flow::OrElse<F> orElse(F f) {
    return {std::move(f)};
}
// For `| transform(discard)`: a chain whose value is of no use, only whether it worked.
inline constexpr auto discard = [](auto&&...) {};
// The prefix is used before the step returns; it need not outlive the chain's expression.
inline flow::Context withContext(std::string_view prefix) {
    return {prefix};
}

}  // namespace vantro
