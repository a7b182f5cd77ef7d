// A GUI object's record as the workspace keeps it. The object store
// (gui/store.h) and the bindings (gui/events.h) write and read it; a copy
// from a saved workspace reads it without the GUI (persist/copy.cpp).
#pragma once
#include <cstdint>

namespace tv::gui {

// An entry: its descriptor (int32 words), the codes of the properties it
// holds (int32 vector, or 0), their values (nested vector, parallel to the
// codes, or 0).
enum EntryItem : uint32_t { E_DESC = 0, E_CODES = 1, E_VALUES = 2, E_ITEMS = 3 };
enum DescWord : uint32_t { D_HANDLE = 0, D_TYPE = 1, D_CLASS = 2, D_PARENT = 3, D_FLAGS = 4, D_WORDS = 5 };
// The Root object's handle.
constexpr uint32_t ROOT_HANDLE = 1;

// A binding: (event, action word, has left) as int32, the callback text
// (function name or expression), the left argument, the namespace it was
// made in (a reference).
enum BindingItem : uint32_t { B_WORDS = 0, B_CALLBACK = 1, B_LEFT = 2, B_SPACE = 3, B_ITEMS = 4 };

// The code of the Event property, whose value holds the bindings
// (P_EVENT of gui/tables.h).
constexpr int32_t EVENT_PROPERTY = 75;

}  // namespace tv::gui
