// Window captions from templates: names in braces stand for facts of the
// running interpreter ("{WSID} {SNSID}- {PRODUCT}" for the session). A
// window's template is the setting Captions\NAME, else Captions\default,
// else the caller's own. 2021⌶ expands a template given to it (or the
// setting Captions\IBEAM).
//
// Fields (any case): TITLE, WSID, SNSID ("(ns)" of the current space, none
// in the root), PRODUCT, VER_A, VER_B, VER_C, PID, CHARS, BITS, NSID ("("
// the current space's full path ")"). An unknown name expands to nothing; a
// "{" with no "}" after it is copied; "{{" copies one "{" and reads the
// second as it would any.
#pragma once
#include <cstddef>
#include <string>

namespace tv {

// The template expanded, at most capacity characters.
std::u32string expand_caption(const std::u32string& templ, const std::u32string& title, size_t capacity);
// The caption of a window (name as in the settings: SESSION, MESSAGEBOX ...).
std::u32string make_caption(const std::u32string& title, const char* window, const std::u32string& builtin);
// ⎕WSID as text (empty when it is not simple text).
std::u32string wsid_text();
// The session's caption.
std::u32string session_caption();

// 2021⌶.
void caption_install();

}  // namespace tv
