// Who put each character of an input box there: the assistant (anything that arrives as real
// input: pastes, keys) or the merchant (the "merchant type" command). A send then says whose
// text it carried, so a test can tell the assistant's reply from the merchant's own words.
// Plain C++: no windows.h.
#pragma once

#include <string>

namespace lmj {
namespace sim {

constexpr wchar_t kByAssistant = L'a';
constexpr wchar_t kByMerchant = L'm';

class InputOrigins {
public:
    // The box now holds text, each character put there by who[i] (missing marks count as the
    // assistant's).
    void Set(const std::wstring& text, const std::wstring& who);
    // The box went from text() to next. When next is text() with [sel_start, sel_end) (the
    // selection before the change) replaced, the new middle is the actor's and the rest keeps
    // its marks (so a select-all plus paste makes everything the paster's). Otherwise (a
    // backspace, a cut, an undo) the smallest changed middle is the actor's.
    void Change(const std::wstring& next, size_t sel_start, size_t sel_end, wchar_t actor);

    const std::wstring& text() const { return text_; }
    const std::wstring& who() const { return who_; }
    // "assistant", "merchant", "mixed", or "" for an empty box.
    std::wstring Label() const;

private:
    std::wstring text_;
    std::wstring who_;
};

}  // namespace sim
}  // namespace lmj
