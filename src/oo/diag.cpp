// The catalogue of script diagnostics.
#include <cstring>
#include <string>

#include "oo/oo.h"

namespace tv {

namespace {

// Supplies the wording for the numbered problems that the script fixer reports. A static table
// pairs each number with a text, and diag_text looks the number up and hands back a fresh UTF-32
// string. Fixer::diag then fills in the placeholders, adds position and severity, and writes the
// line to the session. Nothing here is mutable, so lookups need no set-up and may come in any
// order.
struct DiagRow {
  // The key that call sites in the fixer write as a literal, so changing one here means changing
  // those calls too. Fixer::diag also tests 557 and 608 by value to make them warnings, which are
  // not counted as errors. It pads the number to four digits for display: 501 is shown as AC0501.
  int number;
  // Points to a literal with static lifetime, so a row owns nothing. The terminating zero ends the
  // copy in diag_text, so the pointer must not be null.
  const char16_t* text;
};

// A text is not a printf format: Fixer::diag looks for the exact characters %ls and replaces the
// first one left with each of its two arguments in turn. With Public and Private, 518 ends in
// "cannot specify Public with Private". Any other format code would be printed as it stands, and a
// third %ls would stay in the message.
const DiagRow kDiagnostics[] = {
    {501, u"attribute target must be ended with \">\""},
    {502, u"attribute target must be named"},
    {503, u"invalid sub-target for attribute"},
    {504, u"attibute Type must be specified"},
    {505, u"error (%ls) executing line"},
    {506, u"error retrieving field values"},
    {507, u"field values must be a name-value matrix"},
    {508, u"a type must be specified"},
    {509, u"invalid character"},
    {510, u"invalid statement for return type"},
    {511, u"return type not specified"},
    {512, u"bad access type"},
    {513, u"bad implements type"},
    {514, u"invalid property name[s]"},
    {515, u"base class is not a class"},
    {516, u"base class is sealed"},
    {517, u": base expected"},
    {518, u"conflicting attributes given, cannot specify %ls with %ls"},
    {519, u"invalid trigger target name[s]"},
    {520, u"declared interface member not found. Either the member does not exist or the function syntax is incompatible"},
    {521, u"no acceptable method to override. Either the method does not exist or the function syntax is incompatible"},
    {522, u":Returns is no longer supported. Use :Signature instead"},
    {523, u":ParameterList is no longer supported. Use :Signature instead"},
    {524, u"invalid name list"},
    {525, u"cannot find type"},
    {526, u"invalid interface name"},
    {527, u"invalid base class or interface declaration"},
    {528, u"only interfaces can be declared after the base class"},
    {529, u"recursive class definitions not permitted"},
    {530, u"invalid GUI base class specified"},
    {531, u"duplicate access statements not permitted"},
    {532, u"duplicate implements statements not permitted"},
    {533, u"unexpected access statement encountered"},
    {534, u"unrecognised keyword encountered"},
    {535, u"statement not permitted in an interface"},
    {536, u"name \"%ls\" already has a value"},
    {537, u"could not fix function"},
    {538, u"implementation in an interface is not allowed"},
    {539, u"function not terminated"},
    {540, u"error initializing field"},
    {541, u"a field must have a name"},
    {542, u"only initializer available after field name"},
    {543, u"an event must have a name"},
    {544, u"invalid property function header"},
    {545, u"invalid or empty property declaration"},
    {546, u"property not terminated"},
    {547, u"duplicate property type specified"},
    {548, u"contradictory property type specified"},
    {549, u"unrecognized property type"},
    {550, u"a property must have a name"},
    {551, u"filename must be enclosed in double quotes"},
    {552, u"unrecognised pragma"},
    {553, u"line pragma must include line number"},
    {554, u"line end pragma must include line count"},
    {555, u"filename not given in line pragma"},
    {556, u"include target can only be a namespace"},
    {557, u"include overwrites existing name \"%ls\"."},
    {558, u"no include target specified"},
    {559, u"statement not expected at this location"},
    {560, u":Using or :Access must appear before all other statements in a class definition"},
    {561, u"statements are not permitted outside of a definition"},
    {562, u"item not permitted in an interface"},
    {563, u"this function cannot return a result"},
    {564, u"this function cannot take a left argument"},
    {565, u"this function cannot take an argument"},
    {566, u"a destructor cannot be public"},
    {567, u"a constructor cannot be private"},
    {568, u"a constructor cannot be shared"},
    {569, u"a destructor cannot be shared"},
    {570, u"public operators are not permitted"},
    {571, u"cannot terminate this definition with :EndNamespace"},
    {572, u"cannot terminate this definition with :EndClass"},
    {573, u"cannot terminate this definition with :EndInterface"},
    {574, u"cannot terminate this definition with :End"},
    {575, u"incomplete :Property declaration"},
    {576, u"only a Class can contain a field"},
    {577, u"bad value for a field"},
    {578, u":Access types can only be specified once"},
    {579, u"invalid :Access for a class"},
    {580, u"namespace,class, or interface not terminated"},
    {581, u"mismatched dels in definition"},
    {582, u"function not terminated"},
    {583, u"further statements not permitted"},
    {584, u"all line pragmas must refer to the same file"},
    {585, u"incomplete line pragma"},
    {586, u"an empty field initializer was encountered"},
    {587, u"a nested class cannot be unnamed"},
    {588, u"there must be white space between : and class name"},
    {589, u"invalid array specification"},
    {590, u"a namespace is not permitted at this location"},
    {591, u"a private class cannot be used in a signature"},
    {592, u"specified interface is not implemented"},
    {593, u"a property then implements an interface property can only define one property"},
    {594, u"a default property can only implement one named property"},
    {595, u"this property type should not implement a \"shape\" function"},
    {596, u"this property type must implement a \"shape\" function"},
    {597, u"a function implementing an interface member cannot be private"},
    {598, u"a private function cannot be defined in an interface"},
    {599, u":Include can only be used in a class definition"},
    {600, u"diamonds are not permitted in this expression"},
    {601, u"this name or class is not permitted here"},
    {602, u"a dfn cannot be declared within dels"},
    {603, u"recursive class definition detected"},
    {604, u"too many Implements keywords detectd"},
    {605, u"this function needs to take an argument"},
    {606, u":Access is not permitted in this function"},
    {607, u"unbalanced quotes detected"},
    {608, u"interface method \"%ls\" has not been implemented"},
    {609, u"the included function \"%ls\" has an invalid :Signature statement"},
    {610, u"the included function \"%ls\" has an invalid :Implements statement"},
    {611, u"the line is too long"},
    {612, u"override or overridable is not permitted in a shared function"},
    {613, u"fix was canceled by user"},
};

}  // namespace

// Returns by value because the caller edits the message in place when it inserts names. A quiet
// fixer returns before calling this, though it has already counted the error.
std::u32string diag_text(int number) {
  // A linear scan that stops at the first match, so rows need not be sorted, but a second row with
  // the same number would never be reached.
  for (const DiagRow& r : kDiagnostics)
    if (r.number == number) {
      std::u32string s;
      // Widens one UTF-16 unit to one UTF-32 element, which is exact for the ASCII texts above; a
      // character needing a surrogate pair would become two elements. Fixer::diag counts elements
      // to place its caret under the quoted line, so a text should stay on one line with one
      // element per visible character.
      for (const char16_t* p = r.text; *p; ++p) s.push_back(*p);
      return s;
    }
  // A number with no row still yields a printable message instead of failing, and Fixer::diag
  // counts it as an error like any other.
  return U"Unknown Error";
}

}  // namespace tv
