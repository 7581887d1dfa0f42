// Property records of the Lib interfaces: an owner object and its virtual get_ (and put_)
// operations, bound by the Imp constructor. A record calls through the owner's virtual table, so a
// derived class's override is the one reached. The operation's status is not passed on: failures
// arrive as the ZelkException that the error queue throws, and warnings stay in the queue.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "library/StatusCodes.h"
#include "library/ZelkException.h"

namespace zelk {

// How a setter takes its value: scalars by value, texts by constant reference.
template <class T>
using PropertyInput = std::conditional_t<std::is_scalar_v<T>, T, const T&>;

namespace detail {
[[noreturn]] inline void ThrowUnboundProperty() {
    // A record that no constructor bound has no operation to call.
    throw ZelkException(status::kNullPointer, "Internal driver null pointer detected.");
}
}  // namespace detail

// A record bound to a getter `std::int32_t get_X(T* val)`. Get() starts from a fresh value (an
// empty text for texts), lets the getter fill it and returns it.
template <class T>
class ReadOnlyProperty {
public:
    using Getter = std::function<std::int32_t(T*)>;

    ReadOnlyProperty() = default;
    ReadOnlyProperty(const ReadOnlyProperty&) = delete;
    ReadOnlyProperty& operator=(const ReadOnlyProperty&) = delete;

    template <class Owner, class Base>
    void Bind(Owner* owner, std::int32_t (Base::*getter)(T*)) {
        getter_ = [owner, getter](T* val) { return (owner->*getter)(val); };
    }

    bool IsBound() const { return static_cast<bool>(getter_); }

    T Get() const {
        if (!getter_) {
            detail::ThrowUnboundProperty();
        }
        T value{};
        getter_(&value);
        return value;
    }

private:
    Getter getter_;
};

// A record bound to a getter and a setter `std::int32_t put_X(T val)` (texts by reference).
template <class T>
class Property : public ReadOnlyProperty<T> {
public:
    using Setter = std::function<std::int32_t(PropertyInput<T>)>;

    template <class Owner, class Base, class SetBase>
    void Bind(Owner* owner, std::int32_t (Base::*getter)(T*),
              std::int32_t (SetBase::*setter)(PropertyInput<T>)) {
        ReadOnlyProperty<T>::Bind(owner, getter);
        setter_ = [owner, setter](PropertyInput<T> val) { return (owner->*setter)(val); };
    }

    void Set(PropertyInput<T> value) const {
        if (!setter_) {
            detail::ThrowUnboundProperty();
        }
        setter_(value);
    }

private:
    Setter setter_;
};

// A read-only record whose getter takes an argument and returns its result directly, as the
// collections' Item (channel name -> channel object) and Name (1-based index -> name) records.
template <class Result, class Argument>
class ReadOnlyProperty<Result(Argument)> {
public:
    using Getter = std::function<Result(Argument)>;

    ReadOnlyProperty() = default;
    ReadOnlyProperty(const ReadOnlyProperty&) = delete;
    ReadOnlyProperty& operator=(const ReadOnlyProperty&) = delete;

    template <class Owner, class Base>
    void Bind(Owner* owner, Result (Base::*getter)(Argument)) {
        getter_ = [owner, getter](Argument argument) {
            return (owner->*getter)(std::forward<Argument>(argument));
        };
    }

    bool IsBound() const { return static_cast<bool>(getter_); }

    Result Get(Argument argument) const {
        if (!getter_) {
            detail::ThrowUnboundProperty();
        }
        return getter_(std::forward<Argument>(argument));
    }

private:
    Getter getter_;
};

}  // namespace zelk
