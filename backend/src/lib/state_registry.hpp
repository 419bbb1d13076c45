#pragma once

#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace vellaris {

/// The managed-state registry: at most one object per type, registered once
/// at start-up and shared by every command, callback and thread afterwards.
class StateRegistry {
public:
    /// Registers `state`. A second object of the same type is a programming
    /// error: the program stops, naming the type.
    template <class T>
    void manage(std::shared_ptr<T> state) {
        const std::type_index type(typeid(T));
        if (m_states.contains(type)) {
            already_managed(typeid(T).name());
        }
        m_states.emplace(type, std::move(state));
    }

    /// The registered object of type T, or null when none was registered.
    template <class T>
    T* get() const {
        const auto it = m_states.find(std::type_index(typeid(T)));
        return it == m_states.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    template <class T>
    std::shared_ptr<T> shared() const {
        const auto it = m_states.find(std::type_index(typeid(T)));
        return it == m_states.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

    std::size_t size() const { return m_states.size(); }

private:
    [[noreturn]] static void already_managed(const char* mangled_name);

    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

/// A readable name for a mangled C++ type name.
std::string demangle(const char* mangled_name);

}  // namespace vellaris
