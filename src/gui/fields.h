// The edit fields of the object layer: FieldType, Decimals, ValidIfEmpty
// and Value of Edit, Label, Spinner and ButtonEdit objects over the typed
// field rules of typedfield.h, the keys an edit field takes (KeyError for a
// refused one), the check at focus loss (BadValue), and the day-number
// methods IDNToDate and DateToIDN.
//
// An object's last good Value is held as its property 235; reading Value
// converts the text and falls back on it when the text does not convert.
#pragma once
#include <cstdint>
#include <string>

#include "ws/ws.h"

namespace tv::gui {

// Is the type one of the edit kinds that have FieldType?
bool is_field_kind(int type);
// Does the object hold a typed FieldType (its keys follow the field's rules)?
bool object_is_typed_field(uint32_t h);
// Parse a value of FieldType (217), Decimals (219), ValidIfEmpty (221) or
// Value (235) into out_slot; false for any other code.
bool field_parse_prop(int code, Ref value_slot, Ref out_slot);
// The value of one of those properties (a new reference), or 0 for another code.
Ref field_read_prop(uint32_t h, int code);
// What the object's text holds by its field type: 1 a value, 2 nothing,
// 0 a text that is no value (typedfield.h's FieldStatus).
int field_text_status(uint32_t h);
// After one of them changed: the text shows the value anew.
void field_prop_applied(uint32_t h, int code);
// The default processing of a key for an edit kind (the record in rec_slot):
// a character the field accepts goes into its text, a refused one raises
// KeyError with the key's arguments.
void field_keypress(uint32_t h, Ref rec_slot);
// Text put into the field's window other than by its key (a paste, a drop)
// at a position: a typed field takes it only when every character passes
// its rules there; other fields take anything.
bool field_insert_allowed(uint32_t h, const std::u32string& text, size_t position);
// Focus gained: a date field shows its value in its editing form. Focus
// lost (other: the object that gains it, 0 for none): the text is checked;
// a valid one is shown in its canonical form and becomes the value, an
// invalid one raises BadValue.
void field_focus_gained(uint32_t h);
void field_focus_lost(uint32_t h, uint32_t other);
// The methods IDNToDate and DateToIDN: the result into work_slot (DOMAIN
// ERROR for a number or date out of range).
void idn_to_date_method(Ref msg, Ref work_slot);
void date_to_idn_method(Ref msg, Ref work_slot);

}  // namespace tv::gui
