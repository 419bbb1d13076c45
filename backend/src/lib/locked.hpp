#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "lib/result.hpp"

namespace vellaris {

inline constexpr const char* POISONED_LOCK_TEXT = "poisoned lock: another task failed inside";

/// A value behind a mutex that becomes poisoned when an exception unwinds
/// while the lock is held, so later users learn that the value may be half-changed.
template <class T>
class Locked {
public:
    class Guard {
    public:
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (m_lock.owns_lock() && std::uncaught_exceptions() > m_exceptions_at_entry) {
                m_owner->m_poisoned = true;
            }
        }
        T& operator*() { return m_owner->m_value; }
        T* operator->() { return &m_owner->m_value; }

    private:
        friend class Locked;
        explicit Guard(Locked& owner)
            : m_owner(&owner), m_lock(owner.m_mutex),
              m_exceptions_at_entry(std::uncaught_exceptions()) {}

        Locked* m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions_at_entry;
    };

    explicit Locked(std::string name, T value = T{})
        : m_name(std::move(name)), m_value(std::move(value)) {}

    /// Locks; a poisoned lock answers "poisoned lock: another task failed inside".
    Result<Guard> lock() {
        Guard guard(*this);
        if (m_poisoned) {
            return fail(POISONED_LOCK_TEXT);
        }
        return guard;
    }

    /// Locks; a poisoned lock answers "{name} lock poisoned: poisoned lock: …".
    Result<Guard> lock_named() {
        auto guard = lock();
        if (!guard) {
            return fail(fmt::format("{} lock poisoned: {}", m_name, guard.error().message));
        }
        return guard;
    }

    /// Locks even when poisoned, for clean-up that must go on regardless.
    Guard lock_ignoring_poison() { return Guard(*this); }

    bool is_poisoned() const {
        std::lock_guard lock(m_mutex);
        return m_poisoned;
    }
    const std::string& name() const { return m_name; }

private:
    std::string m_name;
    mutable std::mutex m_mutex;
    bool m_poisoned = false;  // written and read only under m_mutex
    T m_value;
};

}  // namespace vellaris
