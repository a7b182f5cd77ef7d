// The metadata of an assembly read by reflection for the Explorer's .NET
// page: its modules, their namespaces, and in each the public types with
// their public members declared by the type itself, as texts. A
// description is nested object arrays:
//   assembly  {name, modules}
//   module    {name, namespaces}
//   namespace {name (null: none), classes, enumerations}
//   class     {name, base type's full name or "", constructors, methods,
//              fields, properties, events} (each a string[] of signatures)
//   enum      {name, fields}
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Text;

namespace Tarvok.Bridge {

public static class Metadata {
  const BindingFlags Declared = BindingFlags.Public | BindingFlags.Instance | BindingFlags.Static |
                                BindingFlags.DeclaredOnly;

  // The assembly in the file (loaded into this domain); a string, the
  // reason, when it cannot be read.
  public static object Load(string file) {
    try {
      string full = System.IO.Path.GetFullPath(file);
      if (!System.IO.File.Exists(full)) return "There is no file " + full;
      Assembly a = Assembly.LoadFrom(full);
      return Describe(a, null);
    } catch (Exception e) {
      Exception inner = e is TargetInvocationException && e.InnerException != null ? e.InnerException : e;
      return inner.Message;
    }
  }

  // The assembly of the type of that full name, with that type alone (a
  // type of an assembly already loaded, else one the runtime finds); null
  // when there is none.
  public static object OfType(string name) {
    try {
      Type t = null;
      foreach (Assembly a in AppDomain.CurrentDomain.GetAssemblies()) {
        try { t = a.GetType(name, false); } catch (Exception) { t = null; }
        if (t != null) break;
      }
      if (t == null) t = Type.GetType(name, false);
      if (t == null || !(t.IsPublic || t.IsNestedPublic)) return null;
      return Describe(t.Assembly, t);
    } catch (Exception) {
      return null;
    }
  }

  // The module's types. When an assembly it needs is missing, the runtime
  // fails the first reading of them (FileNotFoundException) and gives them
  // on the next; a second failure is the assembly's.
  static Type[] TypesOf(Module m) {
    for (int tries = 0;; ++tries) {
      try {
        return m.GetTypes();
      } catch (ReflectionTypeLoadException e) {
        var got = new List<Type>();
        foreach (Type t in e.Types)
          if (t != null) got.Add(t);
        return got.ToArray();
      } catch (System.IO.FileNotFoundException) {
        if (tries > 0) throw;
      }
    }
  }

  static bool Shown(Type t) {
    for (Type k = t; k != null; k = k.DeclaringType)
      if (!(k.IsPublic || k.IsNestedPublic)) return false;
    return true;
  }

  static object Describe(Assembly a, Type only) {
    var modules = new List<object>();
    foreach (Module m in a.GetModules()) {
      var spaces = new SortedDictionary<string, List<Type>>(StringComparer.Ordinal);
      Type[] types = only != null ? (only.Module == m ? new[] {only} : new Type[0]) : TypesOf(m);
      foreach (Type t in types) {
        if (!Shown(t) || t.IsGenericParameter) continue;
        string ns = t.Namespace ?? "";
        List<Type> l;
        if (!spaces.TryGetValue(ns, out l)) spaces[ns] = l = new List<Type>();
        l.Add(t);
      }
      var nss = new List<object>();
      foreach (KeyValuePair<string, List<Type>> s in spaces) {
        var classes = new List<object>();
        var enums = new List<object>();
        foreach (Type t in s.Value) {
          // A type whose base the runtime cannot find (an assembly it needs
          // is missing) is a class of that name with what can be read.
          bool isEnum;
          try { isEnum = t.IsEnum; } catch (Exception) { isEnum = false; }
          if (isEnum) enums.Add(new object[] {OwnName(t), EnumFields(t)});
          else classes.Add(ClassOf(t));
        }
        nss.Add(new object[] {s.Key.Length > 0 ? s.Key : null, classes.ToArray(), enums.ToArray()});
      }
      if (only == null || nss.Count > 0) modules.Add(new object[] {m.Name, nss.ToArray()});
    }
    return new object[] {a.GetName().Name, modules.ToArray()};
  }

  // A type's name inside its namespace: a nested type after the types
  // enclosing it ("Outer+Inner").
  static string OwnName(Type t) {
    string n = t.Name;
    for (Type k = t.DeclaringType; k != null; k = k.DeclaringType) n = k.Name + "+" + n;
    return n;
  }

  // A type as a signature shows it: its name, a generic one's arguments in
  // angle brackets, an array's rank in brackets.
  static string TypeText(Type t) {
    if (t == null) return "";
    if (t.IsByRef) return TypeText(t.GetElementType()) + "&";
    if (t.IsArray) return TypeText(t.GetElementType()) + "[" + new string(',', t.GetArrayRank() - 1) + "]";
    if (t.IsPointer) return TypeText(t.GetElementType()) + "*";
    if (!t.IsGenericType) return t.Name;
    string n = t.Name;
    int tick = n.IndexOf('`');
    if (tick >= 0) n = n.Substring(0, tick);
    var b = new StringBuilder(n).Append('<');
    Type[] args = t.GetGenericArguments();
    for (int i = 0; i < args.Length; ++i) b.Append(i > 0 ? ", " : "").Append(TypeText(args[i]));
    return b.Append('>').ToString();
  }

  static string Parameters(ParameterInfo[] ps) {
    var b = new StringBuilder("(");
    for (int i = 0; i < ps.Length; ++i) {
      if (i > 0) b.Append(", ");
      if (ps[i].IsOut && ps[i].ParameterType.IsByRef) b.Append("out ");
      b.Append(TypeText(ps[i].ParameterType));
      if (!string.IsNullOrEmpty(ps[i].Name)) b.Append(' ').Append(ps[i].Name);
    }
    return b.Append(')').ToString();
  }

  static string Static(bool s) { return s ? "static " : ""; }

  // The texts of one group of members (a null text: none). A member the
  // runtime cannot resolve (it names a type of a missing assembly) is left
  // out; so are all when the type itself cannot be read.
  static string[] Group<T>(Func<T[]> all, Func<T, string> text) {
    var l = new List<string>();
    T[] items;
    try { items = all(); } catch (Exception) { return l.ToArray(); }
    foreach (T x in items) {
      try {
        string s = text(x);
        if (s != null) l.Add(s);
      } catch (Exception) {
      }
    }
    return l.ToArray();
  }

  static object ClassOf(Type t) {
    string[] ctors = Group(() => t.GetConstructors(Declared),
                           c => c.IsStatic ? null : t.Name + Parameters(c.GetParameters()));
    string[] methods = Group(() => t.GetMethods(Declared), m => {
      if (m.IsSpecialName) return null;
      string g = m.IsGenericMethodDefinition ? "<" + string.Join(", ", Array.ConvertAll(m.GetGenericArguments(), TypeText)) + ">" : "";
      return Static(m.IsStatic) + TypeText(m.ReturnType) + " " + m.Name + g + Parameters(m.GetParameters());
    });
    string[] fields = Group(() => t.GetFields(Declared), f =>
        Static(f.IsStatic) + (f.IsLiteral ? "const " : f.IsInitOnly ? "readonly " : "") + TypeText(f.FieldType) + " " + f.Name);
    string[] props = Group(() => t.GetProperties(Declared), p => {
      MethodInfo get = p.GetGetMethod(), set = p.GetSetMethod();
      bool st = (get ?? set) != null && (get ?? set).IsStatic;
      ParameterInfo[] ix = p.GetIndexParameters();
      string name = ix.Length > 0 ? p.Name + Parameters(ix).Replace('(', '[').Replace(')', ']') : p.Name;
      return Static(st) + TypeText(p.PropertyType) + " " + name + " {" + (get != null ? " get;" : "") +
             (set != null ? " set;" : "") + " }";
    });
    string[] events = Group(() => t.GetEvents(Declared), e => {
      MethodInfo add = e.GetAddMethod();
      return Static(add != null && add.IsStatic) + TypeText(e.EventHandlerType) + " " + e.Name;
    });
    // A generic base by its definition ("System.Collections.Generic.List`1"),
    // as its own class is named; none when it cannot be found.
    string bas = "";
    try {
      Type b = t.BaseType != null && t.BaseType.IsGenericType ? t.BaseType.GetGenericTypeDefinition() : t.BaseType;
      bas = b != null && !t.IsInterface ? (b.FullName ?? "") : "";
    } catch (Exception) {
    }
    return new object[] {OwnName(t), bas, ctors, methods, fields, props, events};
  }

  static object EnumFields(Type t) {
    var fields = new List<string>();
    foreach (FieldInfo f in t.GetFields(BindingFlags.Public | BindingFlags.Static)) {
      object v;
      try { v = Convert.ChangeType(f.GetRawConstantValue(), Enum.GetUnderlyingType(t)); } catch (Exception) { v = null; }
      fields.Add(v != null ? f.Name + " = " + v : f.Name);
    }
    return fields.ToArray();
  }
}

}  // namespace Tarvok.Bridge
