#pragma once

#include <utility>

// Holds value in slot for its own lifetime and puts the previous value back afterwards: how a
// test puts its own stand-in behind one of the process's seams (message boxes, browser,
// identifier source). Replacements nest, and end in the reverse order of their making.
template <typename T>
class ScopedReplacement {
public:
    ScopedReplacement(T& slot, T value) : m_slot(slot), m_previous(std::exchange(slot, std::move(value))) {}
    ~ScopedReplacement() { m_slot = std::move(m_previous); }
    ScopedReplacement(const ScopedReplacement&) = delete;
    ScopedReplacement& operator=(const ScopedReplacement&) = delete;

private:
    T& m_slot;
    T m_previous;
};
