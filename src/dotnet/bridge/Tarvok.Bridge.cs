// The managed half of the bridge: late binding, overloads, conversion of
// argument values to parameter types, operators, ordering, enumeration and
// the texts of objects and exceptions. Every entry point catches what its
// work throws and hands the exception back as its result through `exc`, so
// nothing unwinds into native frames.
using System;
using System.Collections;
using System.Collections.Generic;
#if TARVOK_DATA
using DataTable = System.Data.DataTable;
using DataRow = System.Data.DataRow;
using DataColumn = System.Data.DataColumn;
#endif
using System.Reflection;
using System.Reflection.Emit;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace Tarvok.Bridge {

// A member of a type, found by name.
public sealed class MemberRef {
  public Type Type;
  public string Name;
  public int Kind;  // 1 property, 2 field, 3 method
  public bool Indexed;
  public bool Niladic;  // a method whose every overload takes no argument
  public bool CallableAlone;  // a method one of whose overloads takes no argument
  public List<MethodBase> Statics, All;  // the overloads, found once
  // A static method without overloads taking one number and giving one: its
  // method handle, called by the library directly (FastArg: 1 double, 2 int,
  // 3 long; FastRet the same for the result).
  public IntPtr Fast;
  public int FastArg, FastRet;
}

// The assemblies a ⎕USING names.
public sealed class UsingList {
  public List<Assembly> Assemblies = new List<Assembly>();
  public HashSet<string> Namespaces;  // every namespace and its prefixes, found once
}

// A handed-back exception from an entry point (never thrown).
public sealed class Failure {
  public Exception Error;
  public int Event;  // 90 EXCEPTION, 11 DOMAIN, 6 VALUE, 5 LENGTH
  public string Message;
  public Failure(int ev, string msg) { Event = ev; Message = msg; }
  public Failure(Exception e) { Event = 90; Error = e; }
}

public static class Core {
  const BindingFlags Any = BindingFlags.Public | BindingFlags.Instance | BindingFlags.Static | BindingFlags.FlattenHierarchy;

  static Exception Unwrap(Exception e) {
    while (e is TargetInvocationException && e.InnerException != null) e = e.InnerException;
    return e;
  }

  // ---------------------------------------------------------------- types

  public static object MakeUsing(string list) {
    try {
      var u = new UsingList();
      foreach (string part in list.Split(',')) {
        string name = part.Trim();
        if (name.Length == 0) continue;
        Assembly a = null;
        if (name.Equals("mscorlib.dll", StringComparison.OrdinalIgnoreCase) || name.Equals("mscorlib", StringComparison.OrdinalIgnoreCase)) {
          a = typeof(object).Assembly;
        } else {
          try {
            if (name.IndexOf('/') >= 0) a = Assembly.LoadFrom(name);
            else {
              string bare = name.EndsWith(".dll", StringComparison.OrdinalIgnoreCase) ? name.Substring(0, name.Length - 4) : name;
              try { a = Assembly.Load(bare); } catch (Exception) { a = null; }
              if (a == null) {
#pragma warning disable 618
                try { a = Assembly.LoadWithPartialName(bare); } catch (Exception) { a = null; }
#pragma warning restore 618
              }
              if (a == null && System.IO.File.Exists(name)) a = Assembly.LoadFrom(System.IO.Path.GetFullPath(name));
            }
          } catch (Exception) { a = null; }
        }
        if (a != null && !u.Assemblies.Contains(a)) u.Assemblies.Add(a);
      }
      var sys = typeof(Uri).Assembly;  // System.dll
      if (!u.Assemblies.Contains(sys)) u.Assemblies.Add(sys);
      return u;
    } catch (Exception e) { return new Failure(Unwrap(e)); }
  }

  // A type by its full name in the listed assemblies; a name that is a
  // namespace prefix of some type answers the string "namespace".
  public static object FindType(object usingList, string name) {
    try {
      var u = usingList as UsingList;
      if (u == null) return null;
      foreach (Assembly a in u.Assemblies) {
        Type t = a.GetType(name, false, false);
        if (t != null && t.IsPublic) return t;
      }
      return null;
    } catch (Exception) { return null; }
  }

  // Whether a dotted name is a namespace (or the start of one) of a public
  // type of the listed assemblies.
  public static bool IsNamespace(object usingList, string name) {
    try {
      var u = usingList as UsingList;
      if (u == null) return false;
      if (u.Namespaces == null) {
        var s = new HashSet<string>();
        foreach (Assembly a in u.Assemblies) {
          Type[] ts;
          try { ts = a.GetExportedTypes(); } catch (Exception) { continue; }
          foreach (Type t in ts) {
            string n = t.Namespace;
            while (!string.IsNullOrEmpty(n) && s.Add(n)) {
              int k = n.LastIndexOf('.');
              n = k < 0 ? null : n.Substring(0, k);
            }
          }
        }
        u.Namespaces = s;
      }
      return u.Namespaces.Contains(name);
    } catch (Exception) { return false; }
  }

  // The kind of a member name: 1 property, 2 field, 3 method, 4 a nested
  // type; 0 none. `isType`: only static members count.
  public static object Member(Type t, string name, bool isType) {
    try {
      BindingFlags f = BindingFlags.Public | BindingFlags.Static | BindingFlags.FlattenHierarchy;
      if (!isType) f |= BindingFlags.Instance;
      foreach (MemberInfo m in t.GetMember(name, MemberTypes.Property | MemberTypes.Field | MemberTypes.Method | MemberTypes.NestedType, f)) {
        var r = new MemberRef { Type = t, Name = name };
        if (m is PropertyInfo) { r.Kind = 1; r.Indexed = ((PropertyInfo)m).GetIndexParameters().Length > 0; }
        else if (m is FieldInfo) r.Kind = 2;
        else if (m is MethodInfo) {
          r.Kind = 3;
          r.Niladic = true;
          foreach (MethodInfo mi in t.GetMethods(f))
            if (mi.Name == name) {
              if (mi.GetParameters().Length > 0) r.Niladic = false;
              else r.CallableAlone = true;
            }
        }
        else return (Type)m;
        return r;
      }
      return null;
    } catch (Exception) { return null; }
  }

  public static object TypeOf(object o) { return o == null ? null : o.GetType(); }

  // ---------------------------------------------------------------- conversion

  static bool IsNumber(object v) {
    return v is double || v is long || v is int || v is bool || v is short || v is byte || v is float || v is sbyte || v is ushort || v is uint || v is ulong || v is decimal;
  }

  // Converts an argument to a parameter type: the cost (0 exact, higher
  // worse) or -1 when it cannot.
  static int Convert1(object v, Type p, out object r) {
    r = null;
    if (p.IsByRef) p = p.GetElementType();
    if (v == null) return p.IsValueType && Nullable.GetUnderlyingType(p) == null ? -1 : 0;
    Type vt = v.GetType();
    // An APL character scalar reads as a text of one character first.
    if (v is char && p == typeof(string)) { r = v.ToString(); return 0; }
    if (v is char && p == typeof(char)) { r = v; return 1; }
    if (p == vt) { r = v; return 0; }
    if (p.IsEnum && v.GetType() == p) { r = v; return 0; }
    if (p.IsInstanceOfType(v) && !(v is Array && p == typeof(object))) { r = v; return p == typeof(object) ? 5 : 1; }
    if (v is char[] && (p == typeof(string) || p == typeof(object))) { r = new string((char[])v); return p == typeof(string) ? 0 : 5; }
    if (v is string && p == typeof(char) && ((string)v).Length == 1) { r = ((string)v)[0]; return 1; }
    if (v is string && p == typeof(char[])) { r = ((string)v).ToCharArray(); return 1; }
    if (IsNumber(v) && (p.IsPrimitive || p == typeof(decimal)) && p != typeof(char) && p != typeof(IntPtr) && p != typeof(UIntPtr)) {
      double d;
      try { d = System.Convert.ToDouble(v); } catch (Exception) { return -1; }
      bool integral = d == Math.Floor(d) && !double.IsInfinity(d);
      try {
        if (p == typeof(double)) { r = d; return v is double ? 0 : 2; }
        if (p == typeof(float)) { r = (float)d; return 4; }
        if (p == typeof(decimal)) { r = System.Convert.ToDecimal(v); return 4; }
        if (p == typeof(bool)) { if (d != 0 && d != 1) return -1; r = d != 0; return v is bool ? 0 : 3; }
        if (!integral) return -1;
        if (p == typeof(int)) { if (d < int.MinValue || d > int.MaxValue) return -1; r = (int)d; return v is int ? 0 : 1; }
        if (p == typeof(long)) { r = System.Convert.ToInt64(v); return v is long ? 0 : 2; }
        if (p == typeof(short)) { r = System.Convert.ToInt16(d); return 3; }
        if (p == typeof(byte)) { r = System.Convert.ToByte(d); return 3; }
        if (p == typeof(sbyte)) { r = System.Convert.ToSByte(d); return 3; }
        if (p == typeof(ushort)) { r = System.Convert.ToUInt16(d); return 3; }
        if (p == typeof(uint)) { r = System.Convert.ToUInt32(d); return 3; }
        if (p == typeof(ulong)) { r = System.Convert.ToUInt64(d); return 3; }
      } catch (OverflowException) { return -1; }
      return -1;
    }
    if (p == typeof(object)) {
      if (v is char[]) { r = new string((char[])v); return 5; }
      r = v; return 6;
    }
    if (p.IsEnum && IsNumber(v)) {
      try { r = Enum.ToObject(p, System.Convert.ToInt64(v)); return 3; } catch (Exception) { return -1; }
    }
    if (p.IsArray && v is Array) {
      var src = (Array)v;
      Type e = p.GetElementType();
      if (src.Rank != p.GetArrayRank()) return -1;
      var lens = new int[src.Rank];
      for (int k = 0; k < lens.Length; ++k) lens[k] = src.GetLength(k);
      Array dst = Array.CreateInstance(e, lens);
      int cost = 1;
      var idx = new int[src.Rank];
      int n = src.Length;
      for (int i = 0; i < n; ++i) {
        int q = i;
        for (int k = lens.Length - 1; k >= 0; --k) { idx[k] = lens[k] == 0 ? 0 : q % lens[k]; if (lens[k] != 0) q /= lens[k]; }
        object x;
        int c = Convert1(src.GetValue(idx), e, out x);
        if (c < 0) return -1;
        cost = Math.Max(cost, c + 1);
        dst.SetValue(x, idx);
      }
      r = dst;
      return cost;
    }
    if (p.IsGenericType && p.GetGenericTypeDefinition() == typeof(Nullable<>)) return Convert1(v, Nullable.GetUnderlyingType(p), out r);
    return -1;
  }

  // The best of the candidates for the arguments (and given parameter
  // types), with the converted arguments.
  static MethodBase Choose(IList<MethodBase> cands, object[] args, Type[] types, out object[] conv) {
    conv = null;
    MethodBase best = null;
    int bestCost = int.MaxValue;
    foreach (MethodBase m in cands) {
      ParameterInfo[] ps = m.GetParameters();
      if (ps.Length != args.Length) continue;
      if (types != null) {
        bool same = true;
        for (int i = 0; i < ps.Length && same; ++i) same = ps[i].ParameterType == types[i];
        if (!same) continue;
      }
      var c = new object[args.Length];
      int cost = 0;
      bool ok = true;
      for (int i = 0; i < ps.Length && ok; ++i) {
        int k = Convert1(args[i], ps[i].ParameterType, out c[i]);
        if (k < 0) ok = false; else cost += k;
      }
      if (ok && cost < bestCost) { best = m; bestCost = cost; conv = c; }
    }
    return best;
  }

  // The count of items an argument would split into (a vector of them), or -1.
  static int SplitCount(object arg) {
    if (arg is object[]) return ((object[])arg).Length;
    var a = arg as Array;
    return a != null && a.Rank == 1 && !(arg is char[]) ? a.Length : -1;
  }

  // Whether some candidate takes n parameters (a long vector is not split
  // into items, each boxed, only to find that none does).
  static bool SomeTakes(IList<MethodBase> cands, int n) {
    foreach (MethodBase m in cands) if (m.GetParameters().Length == n) return true;
    return false;
  }

  // An argument taken whole: a list of characters (a text APL split into
  // its characters) is that text again, as char[].
  static object Whole(object arg) {
    var l = arg as object[];
    if (l == null || l.Length == 0) return arg;
    var cs = new char[l.Length];
    for (int i = 0; i < l.Length; ++i) {
      if (!(l[i] is char)) return arg;
      cs[i] = (char)l[i];
    }
    return cs;
  }

  // The candidates whose parameters are all characters.
  static List<MethodBase> CharsOnly(List<MethodBase> cands) {
    var r = new List<MethodBase>();
    foreach (MethodBase m in cands) {
      bool all = true;
      foreach (ParameterInfo p in m.GetParameters()) all &= p.ParameterType == typeof(char);
      if (all) r.Add(m);
    }
    return r;
  }

  static object[] Args(object arg, bool many) {
    if (!many) return new object[] { Whole(arg) };
    if (arg == null) return new object[0];
    if (arg is object[]) return (object[])arg;
    var a = arg as Array;
    if (a != null && a.Rank == 1 && !(arg is char[])) {
      var r = new object[a.Length];
      for (int i = 0; i < r.Length; ++i) r[i] = a.GetValue(i);
      return r;
    }
    return new object[] { arg };
  }

  // ---------------------------------------------------------------- members

  // Calls a method, or reads a property or field (args null), on target
  // (null: the static member of t). `many`: the argument is a list.
  public static object Call(MemberRef m, object target, object arg, bool hasArg, Type[] types) {
    try {
      Type t = target != null && m.Type.IsInstanceOfType(target) ? m.Type : m.Type;
      if (m.Kind == 3) {
        List<MethodBase> cands = target != null ? m.All : m.Statics;
        if (cands == null) {
          cands = new List<MethodBase>();
          foreach (MethodInfo mi in t.GetMethods(Any))
            if (mi.Name == m.Name && (target != null || mi.IsStatic) && !mi.ContainsGenericParameters) cands.Add(mi);
          if (target != null) m.All = cands; else m.Statics = cands;
        }
        int split = hasArg ? SplitCount(arg) : -1;
        // A text split into its characters goes to a method taking that
        // many characters, else it is one argument again.
        List<MethodBase> chars = split > 0 && Whole(arg) is char[] ? CharsOnly(cands) : null;
        bool many = split < 0 || SomeTakes(chars ?? cands, split);
        object[] args = hasArg ? Args(arg, many) : new object[0];
        object[] conv;
        MethodBase best = Choose(many && chars != null ? chars : cands, args, types, out conv);
        if (best == null && hasArg && args.Length != 1) best = Choose(cands, new object[] { Whole(arg) }, types, out conv);
        if (best == null) return new Failure(11, "Could not find a suitable overload of " + m.Name);
        if (m.Fast == IntPtr.Zero && target == null && cands.Count == 1 && best.IsStatic) {
          ParameterInfo[] ps = best.GetParameters();
          int a = ps.Length == 1 ? NumberCode(ps[0].ParameterType) : 0;
          Type rt = ((MethodInfo)best).ReturnType;
          if (a > 0 && (NumberCode(rt) > 0 || rt == typeof(bool))) {
            m.FastArg = a;
            m.FastRet = NumberCode(rt);
            m.Fast = best.MethodHandle.Value;
          }
        }
        object r = best.Invoke(best.IsStatic ? null : target, conv);
        return WithRefs(best, r, conv);
      }
      if (m.Kind == 2) {
        FieldInfo f = t.GetField(m.Name, Any);
        if (f == null) return new Failure(6, null);
        return f.GetValue(f.IsStatic ? null : target);
      }
      PropertyInfo best1 = null;
      object[] idx = new object[0];
      bool named = false;
      foreach (PropertyInfo p in t.GetProperties(Any)) {
        if (p.Name != m.Name) continue;
        named = true;
        ParameterInfo[] ps = p.GetIndexParameters();
        object[] a = hasArg ? Args(arg, true) : new object[0];
        if (ps.Length != a.Length) continue;
        var c = new object[a.Length];
        bool ok = true;
        for (int i = 0; i < a.Length && ok; ++i) ok = Convert1(a[i], ps[i].ParameterType, out c[i]) >= 0;
        if (ok) { best1 = p; idx = c; break; }
      }
      // Indices that no indexer of the name takes are a DOMAIN ERROR, as the
      // same indices set are; a property with no getter has no value.
      if (best1 == null && named) return new Failure(11, null);
      if (best1 == null || best1.GetGetMethod() == null) return new Failure(6, null);
      return best1.GetValue(best1.GetGetMethod().IsStatic ? null : target, idx);
    } catch (Exception e) { return new Failure(Unwrap(e)); }
  }

  static int NumberCode(Type t) {
    return t == typeof(double) ? 1 : t == typeof(int) ? 2 : t == typeof(long) ? 3 : 0;
  }

  // Whether a parameter takes a value of type v without narrowing it.
  static bool Takes(Type p, Type v) {
    if (p.IsByRef) p = p.GetElementType();
    if (p.IsAssignableFrom(v)) return true;
    int a = Width(p), b = Width(v);
    return a > 0 && b > 0 && a > b;
  }

  static int Width(Type t) {
    if (t == typeof(byte) || t == typeof(sbyte)) return 1;
    if (t == typeof(short) || t == typeof(ushort)) return 2;
    if (t == typeof(int) || t == typeof(uint)) return 3;
    if (t == typeof(long) || t == typeof(ulong)) return 4;
    if (t == typeof(float)) return 5;
    if (t == typeof(double)) return 6;
    return 0;
  }

  // The candidate for arguments given with parameter types: `types` picks
  // the one whose parameters are exactly these (null entries match any),
  // `casts` converts each argument to its type first. Null with *fail set
  // when the arguments do not fit the lists.
  static MethodBase ChooseTyped(List<MethodBase> cands, object arg, bool hasArg, Type[] types, Type[] casts,
                                out object[] conv, out bool fail) {
    conv = null;
    fail = true;
    int n = types != null ? types.Length : casts != null ? casts.Length : 0;
    object[] args = !hasArg ? new object[0] : n == 1 ? new object[] { arg } : Args(arg, true);
    if (args.Length != n) return null;
    if (casts != null)
      for (int i = 0; i < n; ++i) {
        if (casts[i] == null) continue;
        object c;
        if (Convert1(args[i], casts[i], out c) < 0) return null;
        args[i] = c;
      }
    fail = false;
    MethodBase best = null;
    int bestCost = int.MaxValue;
    foreach (MethodBase mb in cands) {
      ParameterInfo[] ps = mb.GetParameters();
      if (ps.Length != n) continue;
      bool ok = true;
      for (int i = 0; i < n && ok; ++i) {
        Type want = types != null ? types[i] : null;
        if (want != null) ok = ps[i].ParameterType == want;
        else if (casts != null && casts[i] != null) ok = Takes(ps[i].ParameterType, casts[i]);
      }
      if (!ok) continue;
      var c = new object[n];
      int cost = 0;
      for (int i = 0; i < n && ok; ++i) {
        int k = Convert1(args[i], ps[i].ParameterType, out c[i]);
        if (k < 0) ok = false; else cost += k;
      }
      if (ok && cost < bestCost) { best = mb; bestCost = cost; conv = c; }
    }
    return best;
  }

  // A method called with parameter types (ChooseTyped).
  public static object CallTyped(MemberRef m, object target, object arg, bool hasArg, Type[] types, Type[] casts) {
    try {
      if (m.Kind != 3) return new Failure(11, null);
      Type t = m.Type;
      var cands = new List<MethodBase>();
      foreach (MethodInfo mi in t.GetMethods(Any))
        if (mi.Name == m.Name && (target != null || mi.IsStatic) && !mi.ContainsGenericParameters) cands.Add(mi);
      object[] conv;
      bool fail;
      MethodBase best = ChooseTyped(cands, arg, hasArg, types, casts, out conv, out fail);
      if (fail) return new Failure(11, null);
      if (best == null) return new Failure(11, "Could not find a suitable overload of " + m.Name);
      object r = best.Invoke(best.IsStatic ? null : target, conv);
      return WithRefs(best, r, conv);
    } catch (Exception e) { return new Failure(Unwrap(e)); }
  }

  // A method's value: its result, then the values its ref and out
  // parameters were left with, in order (a method giving nothing with one
  // such parameter: that value alone).
  static object WithRefs(MethodBase m, object r, object[] args) {
    bool none = ((MethodInfo)m).ReturnType == typeof(void);
    ParameterInfo[] ps = m.GetParameters();
    List<object> refs = null;
    for (int i = 0; i < ps.Length; ++i)
      if (ps[i].ParameterType.IsByRef) (refs = refs ?? new List<object>()).Add(args[i]);
    if (refs == null) return none ? (object)Void.Value : r;
    if (none && refs.Count == 1) return refs[0];
    if (!none) refs.Insert(0, r);
    return refs.ToArray();
  }

  public static object Set(MemberRef m, object target, object value, object index, bool hasIndex) {
    try {
      Type t = m.Type;
      if (m.Kind == 2) {
        FieldInfo f = t.GetField(m.Name, Any);
        object c;
        if (f == null || f.IsInitOnly || f.IsLiteral || Convert1(value, f.FieldType, out c) < 0) return new Failure(11, null);
        f.SetValue(f.IsStatic ? null : target, c);
        return null;
      }
      if (m.Kind == 1) {
        object[] a = hasIndex ? Args(index, true) : new object[0];
        foreach (PropertyInfo p in t.GetProperties(Any)) {
          if (p.Name != m.Name || p.GetSetMethod() == null) continue;
          ParameterInfo[] ps = p.GetIndexParameters();
          if (ps.Length != a.Length) continue;
          var c = new object[a.Length];
          bool ok = true;
          for (int i = 0; i < a.Length && ok; ++i) ok = Convert1(a[i], ps[i].ParameterType, out c[i]) >= 0;
          object v;
          if (!ok || Convert1(value, p.PropertyType, out v) < 0) continue;
          p.SetValue(p.GetSetMethod().IsStatic ? null : target, v, c);
          return null;
        }
      }
      return new Failure(11, null);
    } catch (Exception e) { return new Failure(Unwrap(e)); }
  }

  public static object New(Type t, object arg, bool hasArg, Type[] types, Type[] casts) {
    try {
      object[] args = hasArg ? Args(arg, true) : new object[0];
      if (t.IsValueType && args.Length == 0 && types == null && casts == null) return Activator.CreateInstance(t);
      var cands = new List<MethodBase>();
      foreach (ConstructorInfo c in t.GetConstructors()) cands.Add(c);
      if (cands.Count == 0) return new Failure(11, "There are no constructors available for the specified type");
      object[] conv;
      MethodBase best;
      if (casts != null) {
        bool fail;
        best = ChooseTyped(cands, arg, hasArg, types, casts, out conv, out fail);
        if (fail) return new Failure(11, null);
      } else {
        best = Choose(cands, args, types, out conv);
        if (best == null && hasArg && args.Length != 1) best = Choose(cands, new object[] { arg }, types, out conv);
      }
      if (best == null) return new Failure(11, "Could not find a suitable constructor");
      return ((ConstructorInfo)best).Invoke(conv);
    } catch (Exception e) { return new Failure(Unwrap(e)); }
  }

  // The default member (an indexer) of an object's type.
  public static object DefaultMember(object o) {
    try {
      Type t = o.GetType();
      foreach (object a in t.GetCustomAttributes(typeof(DefaultMemberAttribute), true)) {
        string n = ((DefaultMemberAttribute)a).MemberName;
        return new MemberRef { Type = t, Name = n, Kind = 1, Indexed = true };
      }
      if (t.IsArray) return new MemberRef { Type = t, Name = "GetValue", Kind = 3 };
      return null;
    } catch (Exception) { return null; }
  }

  // ---------------------------------------------------------------- texts

  public static object Text(object o) {
    try { return o == null ? "NULL" : (o.ToString() ?? ""); } catch (Exception e) { return new Failure(Unwrap(e)); }
  }

  public static string ExceptionMessage(Exception e) {
    try { return e.Message ?? ""; } catch (Exception) { return ""; }
  }

  public static object FailureEvent(Failure f) { return f.Event; }
  public static object FailureError(Failure f) { return f.Error; }
  public static object FailureMessage(Failure f) { return f.Message; }

  public static object NewException(string msg) { return new Exception(msg); }

  public static string TypeName(Type t) { return t.FullName ?? t.Name; }

  // ⎕CLASS: the type of an object (or a type itself) and its bases.
  public static object ClassOf(object o) {
    try {
      Type t = o as Type ?? o.GetType();
      var l = new List<object>();
      for (; t != null; t = t.BaseType) l.Add(t);
      return l.ToArray();
    } catch (Exception e) { return new Failure(Unwrap(e)); }
  }

  public static object ShapeOf(Array a) {
    var s = new long[a.Rank];
    for (int k = 0; k < s.Length; ++k) s[k] = a.GetLength(k);
    return s;
  }
  public static object Flatten(Array a) {
    var r = new object[a.Length];
    int i = 0;
    foreach (object x in a) r[i++] = x;
    return r;
  }
  public static object Reshape(object[] items, long[] shape) {
    var lens = new int[shape.Length];
    for (int k = 0; k < lens.Length; ++k) lens[k] = (int)shape[k];
    Array dst = Array.CreateInstance(typeof(object), lens);
    var idx = new int[lens.Length];
    for (int i = 0; i < items.Length; ++i) {
      int q = i;
      for (int k = lens.Length - 1; k >= 0; --k) { idx[k] = q % lens[k]; q /= lens[k]; }
      dst.SetValue(items[i], idx);
    }
    return dst;
  }

  public static object IsEnumValue(object o) { return o != null && o.GetType().IsEnum; }

  // ---------------------------------------------------------------- operators

  static readonly string[] OpNames = new string[25];
  static Core() {
    OpNames[2] = "op_Addition"; OpNames[3] = "op_Subtraction"; OpNames[4] = "op_Multiply"; OpNames[5] = "op_Division";
    OpNames[6] = "op_GreaterThan"; OpNames[7] = "op_LessThan"; OpNames[10] = "op_Modulus";
    OpNames[15] = "op_BitwiseOr"; OpNames[16] = "op_BitwiseAnd";
    OpNames[19] = "op_LessThan"; OpNames[20] = "op_LessThanOrEqual"; OpNames[21] = "op_Equality";
    OpNames[22] = "op_GreaterThanOrEqual"; OpNames[23] = "op_GreaterThan"; OpNames[24] = "op_Inequality";
  }

  // A dyadic scalar function: the operator's result, Void.Value when the
  // types define none.
  public static object Dyadic(int code, object a, object b) {
    try {
      if (code < 0 || code >= OpNames.Length || OpNames[code] == null) return Void.Value;
      string name = OpNames[code];
      var cands = new List<MethodBase>();
      var seen = new HashSet<Type>();
      foreach (object o in new object[] { a, b }) {
        if (o == null || IsNumber(o) || o is string || o is char[] || !seen.Add(o.GetType())) continue;
        foreach (MethodInfo mi in o.GetType().GetMethods(BindingFlags.Public | BindingFlags.Static | BindingFlags.FlattenHierarchy))
          if (mi.Name == name && mi.IsSpecialName) cands.Add(mi);
      }
      object[] conv;
      MethodBase best = Choose(cands, new object[] { a, b }, null, out conv);
      if (best != null) return best.Invoke(null, conv);
      if ((code == 21 || code == 24) && a != null && b != null) {
        bool eq = a.Equals(b);
        return code == 21 ? eq : !eq;
      }
      if (code >= 19 && code <= 23 && a is IComparable && a != null && b != null && a.GetType() == b.GetType()) {
        int c = ((IComparable)a).CompareTo(b);
        switch (code) {
          case 19: return c < 0; case 20: return c <= 0; case 22: return c >= 0; case 23: return c > 0;
        }
      }
      return Void.Value;
    } catch (Exception e) { return new Failure(Unwrap(e)); }
  }

  public static object Monadic(int code, object a) {
    try {
      string name = code == 3 ? "op_UnaryNegation" : code == 2 ? "op_UnaryPlus" : code == 14 ? "op_LogicalNot" : null;
      if (name == null || a == null) return Void.Value;
      MethodInfo m = a.GetType().GetMethod(name, BindingFlags.Public | BindingFlags.Static, null, new Type[] { a.GetType() }, null);
      if (m == null) return Void.Value;
      return m.Invoke(null, new object[] { a });
    } catch (Exception e) { return new Failure(Unwrap(e)); }
  }

  public static bool Same(object a, object b) { return ReferenceEquals(a, b) || (a != null && a.Equals(b)); }

  sealed class Order : IComparer<int> {
    public object[] Items;
    public int Compare(int x, int y) {
      object a = Items[x], b = Items[y];
      int c = a == null ? (b == null ? 0 : -1) : b == null ? 1 : Comparer.Default.Compare(a, b);
      return c != 0 ? c : x.CompareTo(y);
    }
  }

  public static object Grade(object[] items, bool up) {
    try {
      var idx = new int[items.Length];
      for (int i = 0; i < idx.Length; ++i) idx[i] = i;
      var o = new Order { Items = items };
      if (up) Array.Sort(idx, o);
      else Array.Sort(idx, (x, y) => { int c = o.Compare(y, x); return c != 0 ? c : x.CompareTo(y); });
      return idx;
    } catch (Exception e) { return new Failure(Unwrap(e)); }
  }

  // ---------------------------------------------------------------- collections

  public static object Enumerator(object o) {
    try {
      var e = o as IEnumerable;
      if (e == null || o is string) return null;
      return e.GetEnumerator();
    } catch (Exception e) { return new Failure(Unwrap(e)); }
  }

  // The next item, or Void.Value at the end.
  public static object Next(IEnumerator e) {
    try { return e.MoveNext() ? e.Current : Void.Value; } catch (Exception x) { return new Failure(Unwrap(x)); }
  }

  public static object Dispose(object o) {
    try { var d = o as IDisposable; if (d != null) d.Dispose(); return null; } catch (Exception e) { return new Failure(Unwrap(e)); }
  }

  // ---------------------------------------------------------------- casts

  public static object Cast(Type t, object v) {
    try {
      object r;
      if (Convert1(v, t, out r) < 0) return new Failure(11, null);
      return r;
    } catch (Exception e) { return new Failure(Unwrap(e)); }
  }

  // Raises an event of an object: its delegate called with the arguments.
  public static object Raise(object o, string name, object[] args) {
    try {
      Type t = o.GetType();
      EventInfo ev = t.GetEvent(name);
      if (ev == null) return new Failure(11, "The object has no event " + name);
      FieldInfo f = null;
      for (Type k = t; k != null && f == null; k = k.BaseType)
        f = k.GetField(name, BindingFlags.Instance | BindingFlags.NonPublic | BindingFlags.Public | BindingFlags.DeclaredOnly);
      var d = f == null ? null : f.GetValue(o) as Delegate;
      if (d == null) return Void.Value;
      ParameterInfo[] ps = d.Method.GetParameters();
      if (ps.Length != args.Length) return new Failure(5, null);
      var c = new object[args.Length];
      for (int i = 0; i < args.Length; ++i)
        if (Convert1(args[i], ps[i].ParameterType, out c[i]) < 0) return new Failure(11, null);
      d.DynamicInvoke(c);
      return Void.Value;
    } catch (Exception e) { return new Failure(Unwrap(e)); }
  }

  // Whether an object (or a type, for its static events) has an event of
  // that name.
  public static bool IsEvent(object o, Type t, string name) {
    try {
      Type k = o != null ? o.GetType() : t;
      return k != null && k.GetEvent(name) != null;
    } catch (Exception) { return false; }
  }

  // Binds the APL function named fn to an event of an object. `replace`:
  // the handler this way bound before (obj.onX) goes first; an empty fn then
  // only removes it. A handler added by 2455⌶ (replace false) stays.
  public static object AddHandler(object o, string name, string fn, long context, bool replace) {
    try {
      EventInfo ev = o.GetType().GetEvent(name);
      if (ev == null) return new Failure(11, "The object has no event " + name);
      if (replace) {
        lock (Sink.Bound) {
          for (int i = Sink.Bound.Count - 1; i >= 0; --i) {
            Sink old = Sink.Bound[i];
            if (ReferenceEquals(old.Target, o) && old.Event == name) {
              Sink.Bound.RemoveAt(i);
              ev.RemoveEventHandler(o, old.Handler);
            }
          }
        }
        if (fn.Length == 0) return Void.Value;
      }
      var s = new Sink { Context = context, Function = fn, Target = replace ? o : null, Event = name };
      s.Handler = Sink.MakeDelegate(ev.EventHandlerType, s);
      if (s.Handler == null) return new Failure(11, "The event's handler type is not supported");
      ev.AddEventHandler(o, s.Handler);
      if (replace) lock (Sink.Bound) Sink.Bound.Add(s);
      return Void.Value;
    } catch (Exception e) { return new Failure(Unwrap(e)); }
  }

  // The value an APL handler gave, as the event's delegate returns it.
  public static object Returned(object v, Type t, string what = "handler") {
    if (t == typeof(void)) return null;
    // An object (not an array, which may read as its one item or a text)
    // is given as it is.
    if (t == typeof(object) && !(v is Array)) return v;
    object r;
    // The handler's result for a value that is no array: its one item.
    var a = v as Array;
    if (a != null && !t.IsArray && t != typeof(object) && a.Rank == 1 && a.Length == 1) v = a.GetValue(0);
    if (v != null && Convert1(v, t, out r) >= 0) return r;
    if (v == null && !t.IsValueType) return null;
    throw new InvalidCastException("The " + what + "'s result is no " + t.FullName);
  }

  public static object DomainName() { return AppDomain.CurrentDomain.FriendlyName; }
  public static object Domain() { return AppDomain.CurrentDomain; }
}

// An APL function bound to a .NET event: its delegate hands the event's
// arguments to the interpreter (Fire, in the library), which runs the
// function at once on the interpreter's thread, or queues it when the event
// is raised on another thread (the raiser then goes on at once).
public sealed class Sink {
  public static readonly List<Sink> Bound = new List<Sink>();  // handlers bound by obj.onX
  public long Context;
  public string Function;
  public object Target;
  public string Event;
  public Delegate Handler;

  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern object Fire(long context, string fn, object[] args, out string error);

  public object Invoke(object[] args, Type returns) {
    string error;
    object r = Fire(Context, Function, args, out error);
    if (error != null) throw new InvalidOperationException(error);
    return Core.Returned(r, returns);
  }

  // A delegate of the event's type whose call is Invoke(its arguments): one
  // of the generic methods below made for its parameter types (no code is
  // emitted at run time), for up to four parameters.
  public static Delegate MakeDelegate(Type dt, Sink s) {
    MethodInfo inv = dt.GetMethod("Invoke");
    if (inv == null) return null;
    ParameterInfo[] ps = inv.GetParameters();
    if (ps.Length > 4) return null;
    bool isVoid = inv.ReturnType == typeof(void);
    var types = new List<Type>();
    foreach (ParameterInfo p in ps) {
      if (p.ParameterType.IsByRef || p.ParameterType.IsPointer) return null;
      types.Add(p.ParameterType);
    }
    if (!isVoid) types.Add(inv.ReturnType);
    MethodInfo m = typeof(Sink).GetMethod((isVoid ? "V" : "F") + ps.Length, BindingFlags.Instance | BindingFlags.Public);
    if (types.Count > 0) m = m.MakeGenericMethod(types.ToArray());
    return Delegate.CreateDelegate(dt, s, m, false);
  }

  void Run(params object[] args) { Invoke(args, typeof(void)); }
  R Result<R>(object[] args) { return (R)Invoke(args, typeof(R)); }
  public void V0() { Run(); }
  public void V1<A>(A a) { Run(a); }
  public void V2<A, B>(A a, B b) { Run(a, b); }
  public void V3<A, B, C>(A a, B b, C c) { Run(a, b, c); }
  public void V4<A, B, C, D>(A a, B b, C c, D d) { Run(a, b, c, d); }
  public R F0<R>() { return Result<R>(new object[0]); }
  public R F1<A, R>(A a) { return Result<R>(new object[] { a }); }
  public R F2<A, B, R>(A a, B b) { return Result<R>(new object[] { a, b }); }
  public R F3<A, B, C, R>(A a, B b, C c) { return Result<R>(new object[] { a, b, c }); }
  public R F4<A, B, C, D, R>(A a, B b, C c, D d) { return Result<R>(new object[] { a, b, c, d }); }
}

// A COM interface of another component held by .NET (an argument of a
// .NET member called through COM): Invoke calls its IDispatch by name
// (through the interpreter's conversion of values); when the collector
// lets it go, its release is handed to the interpreter's thread.
public sealed class ComInterface {
  readonly long context;
  long pointer;
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern object Call(long context, long pointer, string name, object[] args, out string error);
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern void Drop(long pointer);

  ComInterface(long context, long pointer) {
    this.context = context;
    this.pointer = pointer;
  }
  public static object Make(long context, long pointer) { return new ComInterface(context, pointer); }

  public object Invoke(string name, params object[] args) {
    long p = System.Threading.Interlocked.Read(ref pointer);
    if (p == 0) throw new ObjectDisposedException("ComInterface");
    string error;
    object r = Call(context, p, name, args ?? new object[0], out error);
    GC.KeepAlive(this);
    if (error != null) throw new InvalidOperationException(error);
    return r;
  }

  ~ComInterface() {
    long p = System.Threading.Interlocked.Exchange(ref pointer, 0);
    if (p != 0 && !AppDomain.CurrentDomain.IsFinalizingForUnload()) Drop(p);
  }
}

// APL classes made .NET types: an assembly built in memory whose types'
// members hand their arguments to the interpreter (the library's internal
// calls below) and give back what the APL function returned, converted to
// the declared type. An APL error comes back as an exception with its text.
public static class Export {
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern object Call(long context, string cls, long instance, string fn, object[] args, out string error);
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern long Make(long context, string cls, object[] args, out string error);
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern void Drop(long context, long instance);

  // The context serving this domain: the one the members of an assembly
  // written to a file call (their context word is 0).
  static long Current;
  static bool HostEnded;
  // A call into APL that came back "ended" (the interpreter stopped for
  // good as the program ends) stops its thread for good here, as .NET stops
  // a program's background threads at its end: counted once back in
  // managed code, it waits where the abort that the runtime's end sends
  // every thread it knows is raised safely (it is not as a thread leaves a
  // call of native code, or throws, then: the runtime crashed now and then).
  const string EndedText = "The APL interpreter has ended";
  static int Back;
  static void Failed(string error) {
    if (error == EndedText) {
      System.Threading.Interlocked.Increment(ref Back);
      System.Threading.Thread.Sleep(System.Threading.Timeout.Infinite);
    }
    throw new Exception(error);
  }
  public static void Serve(long context) { Current = context; }
  // The hosted interpreter has ended: nothing serves the assemblies any more.
  public static void Ended() { Current = 0; HostEnded = true; }
  static long Served(long context) {
    if (context != 0) return context;
    if (Current == 0) throw new InvalidOperationException(HostEnded ? EndedText : "No APL interpreter serves this assembly");
    return Current;
  }

  // The type initialiser of the types of an assembly file that carries a
  // workspace: where no interpreter serves this domain, the interpreter's
  // library is opened (TARVOK_HOST_LIBRARY when it is a full path, else the
  // path recorded when the file was written, else the loader's own search
  // of the system's library paths, never the current folder), started on a
  // thread of its own (callback 18) and given the workspace (callback 4).
  const string ImageResource = "Tarvok.Workspace", LibraryResource = "Tarvok.Library";
  static readonly object HostLock = new object();
  [DllImport("libdl.so.2")] static extern IntPtr dlopen(string file, int mode);
  [DllImport("libdl.so.2")] static extern IntPtr dlsym(IntPtr lib, string name);
  [DllImport("libdl.so.2")] static extern IntPtr dlerror();
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate IntPtr InterfaceFn();
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate long StartFn(IntPtr self, IntPtr block);
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  delegate long LoadFn(IntPtr self, IntPtr domain, IntPtr second, IntPtr context, IntPtr image, long length, IntPtr assembly, IntPtr cls, IntPtr domainName, IntPtr result);
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate int EndingFn();
  static EndingFn Ending;  // kept: the runtime calls it at the program's end

  static byte[] Resource(Assembly a, string name) {
    using (var s = a.GetManifestResourceStream(name)) {
      if (s == null) return null;
      var m = new System.IO.MemoryStream();
      s.CopyTo(m);
      return m.ToArray();
    }
  }

  // The library to open: a full path, or a bare name the loader looks for.
  public static string HostLibrary(string recorded) {
    string v = Environment.GetEnvironmentVariable("TARVOK_HOST_LIBRARY");
    if (!string.IsNullOrEmpty(v) && System.IO.Path.IsPathRooted(v)) return v;
    if (!string.IsNullOrEmpty(recorded) && System.IO.Path.IsPathRooted(recorded) && System.IO.File.Exists(recorded)) return recorded;
    return "libtarvok.so";
  }

  public static void Host(Type t) {
    if (Current != 0 || HostEnded) return;
    lock (HostLock) {
      if (Current != 0 || HostEnded) return;
      Assembly a = t.Assembly;
      byte[] image = Resource(a, ImageResource);
      if (image == null) return;
      byte[] recorded = Resource(a, LibraryResource);
      string file = HostLibrary(recorded == null ? null : System.Text.Encoding.UTF8.GetString(recorded));
      IntPtr lib = dlopen(file, 2);
      if (lib == IntPtr.Zero) {
        IntPtr e = dlerror();
        throw new DllNotFoundException("Cannot load the APL interpreter " + file + (e == IntPtr.Zero ? "" : ": " + Marshal.PtrToStringAnsi(e)));
      }
      IntPtr entry = dlsym(lib, "Tarvok_NetCallbackInterface");
      if (entry == IntPtr.Zero) throw new EntryPointNotFoundException("Tarvok_NetCallbackInterface in " + file);
      IntPtr self = ((InterfaceFn)Marshal.GetDelegateForFunctionPointer(entry, typeof(InterfaceFn)))();
      IntPtr table = Marshal.ReadIntPtr(self);
      var start = (StartFn)Marshal.GetDelegateForFunctionPointer(Marshal.ReadIntPtr(table, 18 * 8), typeof(StartFn));
      var load = (LoadFn)Marshal.GetDelegateForFunctionPointer(Marshal.ReadIntPtr(table, 4 * 8), typeof(LoadFn));
      IntPtr block = Marshal.AllocHGlobal(16);
      IntPtr names = IntPtr.Zero, cls = IntPtr.Zero, dom = IntPtr.Zero, result = Marshal.AllocHGlobal(8);
      GCHandle pin = GCHandle.Alloc(image, GCHandleType.Pinned);
      try {
        Marshal.WriteIntPtr(block, 0, IntPtr.Zero);
        Marshal.WriteIntPtr(block, 8, lib);
        if (start(self, block) != 1) throw new InvalidOperationException("The APL interpreter did not start");
        // Before the runtime shuts down and the process's exit takes the
        // library down, the interpreter's thread stops for good.
        IntPtr ending = dlsym(lib, "Tarvok_NetHostEnding");
        if (ending != IntPtr.Zero && Ending == null) {
          Ending = (EndingFn)Marshal.GetDelegateForFunctionPointer(ending, typeof(EndingFn));
          // The calls of this program's threads that the interpreter's
          // stopping gave up are waited for until they are back here (see
          // Back), at most 5 seconds.
          AppDomain.CurrentDomain.ProcessExit += (o, e) => {
            int given = Ending();
            if (given > 0) System.Threading.SpinWait.SpinUntil(() => System.Threading.Volatile.Read(ref Back) >= given, 5000);
          };
        }
        names = Marshal.StringToHGlobalUni(a.GetName().Name);
        Type top = t;
        while (top.DeclaringType != null) top = top.DeclaringType;
        cls = Marshal.StringToHGlobalUni(top.FullName);
        dom = Marshal.StringToHGlobalUni(AppDomain.CurrentDomain.FriendlyName);
        Marshal.WriteInt64(result, 0);
        long r = load(self, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero, pin.AddrOfPinnedObject(), image.Length, names, cls, dom, result);
        if (r == 0 || Current == 0) throw new InvalidOperationException("The APL interpreter could not load the class " + top.FullName);
      } finally {
        pin.Free();
        Marshal.FreeHGlobal(block);
        Marshal.FreeHGlobal(result);
        if (names != IntPtr.Zero) Marshal.FreeHGlobal(names);
        if (cls != IntPtr.Zero) Marshal.FreeHGlobal(cls);
        if (dom != IntPtr.Zero) Marshal.FreeHGlobal(dom);
      }
    }
  }

  // Called by the generated methods.
  public static object Invoke(long context, string cls, long instance, string fn, object[] args, Type returns) {
    context = Served(context);
    string error;
    object r = Call(context, cls, instance, fn, args, out error);
    if (error != null) Failed(error);
    return Core.Returned(r, returns, "APL function");
  }
  public static long New(long context, string cls, object[] args) {
    context = Served(context);
    string error;
    long k = Make(context, cls, args, out error);
    if (error != null) Failed(error);
    return k;
  }
  public static void Release(long context, long instance) {
    if (context == 0) context = Current;
    if (instance != 0 && context != 0 && !AppDomain.CurrentDomain.IsFinalizingForUnload()) Drop(context, instance);
  }

  static readonly Dictionary<string, AssemblyBuilder> Built = new Dictionary<string, AssemblyBuilder>();
  static readonly Dictionary<TypeBuilder, ConstructorBuilder> Keyed = new Dictionary<TypeBuilder, ConstructorBuilder>();
  static readonly Dictionary<TypeBuilder, FieldInfo> Keys = new Dictionary<TypeBuilder, FieldInfo>();

  // A type by its full name in the domain's assemblies (the last built first).
  static Type Find(string name, List<TypeBuilder> made) {
    Type t = Type.GetType(name, false);
    if (t != null) return t;
    foreach (TypeBuilder b in made) if (b.FullName == name) return b;
    Assembly[] all = AppDomain.CurrentDomain.GetAssemblies();
    for (int i = all.Length - 1; i >= 0; --i) {
      if (all[i] is AssemblyBuilder) continue;
      t = all[i].GetType(name, false);
      if (t != null) return t;
    }
    return null;
  }

  static string Text(object v) {
    if (v == null) return "";
    var s = v as string;
    if (s != null) return s;
    var cs = v as char[];
    if (cs != null) return new string(cs);
    if (v is char) return v.ToString();
    return null;
  }

  static object[] Items(object v) {
    var o = v as object[];
    if (o != null) return o;
    var a = v as Array;
    if (a == null) return new object[0];
    var r = new object[a.Length];
    for (int i = 0; i < a.Length; ++i) r[i] = a.GetValue(i);
    return r;
  }

  // Builds the assembly `name` in memory from class descriptions, each
  // {full name (a nested type's own name), APL path, base type name or "",
  // members, the enclosing type's full name or ""}, a member
  // {name, kind (1 method, 2 constructor, 3 property), static, return type
  // name or "", parameter type names, parameter names, the APL name, whether
  // a property can be set}; a built assembly of that name
  // is replaced. With a file (a full path) the assembly is written there
  // instead, its members calling the context that serves the domain
  // loading it. The assembly, or a Failure naming what was not found.
  public static object Build(long context, string name, object[] classes, string file, byte[] image, string library) {
    try {
      var an = new AssemblyName(name);
      AssemblyBuilder ab;
      ModuleBuilder mb;
      if (file == null) {
        ab = AppDomain.CurrentDomain.DefineDynamicAssembly(an, AssemblyBuilderAccess.Run);
        mb = ab.DefineDynamicModule(name);
      } else {
        file = System.IO.Path.GetFullPath(file);
        ab = AppDomain.CurrentDomain.DefineDynamicAssembly(an, AssemblyBuilderAccess.Save, System.IO.Path.GetDirectoryName(file));
        mb = ab.DefineDynamicModule(name, System.IO.Path.GetFileName(file));
        context = 0;
        if (image != null) {
          mb.DefineManifestResource(ImageResource, new System.IO.MemoryStream(image), ResourceAttributes.Public);
          mb.DefineManifestResource(LibraryResource, new System.IO.MemoryStream(System.Text.Encoding.UTF8.GetBytes(library ?? "")), ResourceAttributes.Public);
        }
      }
      MethodInfo host = typeof(Export).GetMethod("Host");
      var made = new List<TypeBuilder>();
      Keyed.Clear();
      Keys.Clear();
      MethodInfo invoke = typeof(Export).GetMethod("Invoke");
      MethodInfo create = typeof(Export).GetMethod("New");
      MethodInfo release = typeof(Export).GetMethod("Release");
      MethodInfo typeOf = typeof(Type).GetMethod("GetTypeFromHandle");
      foreach (object co in classes) {
        object[] c = Items(co);
        string full = Text(c[0]), path = Text(c[1]), baseName = Text(c[2]);
        Type bt = typeof(object);
        if (!string.IsNullOrEmpty(baseName)) {
          bt = Find(baseName, made);
          if (bt == null) return new Failure(11, "Type not found: " + baseName);
        }
        string outer = c.Length > 4 ? Text(c[4]) : "";
        TypeBuilder tb;
        if (string.IsNullOrEmpty(outer)) {
          tb = mb.DefineType(full, TypeAttributes.Public | TypeAttributes.Class, bt);
        } else {
          TypeBuilder ob = made.Find(b => b.FullName == outer);
          if (ob == null) return new Failure(11, "Type not found: " + outer);
          tb = ob.DefineNestedType(full, TypeAttributes.NestedPublic | TypeAttributes.Class, bt);
        }
        made.Add(tb);
        if (file != null && image != null) {
          // Any first use of the type may start the interpreter.
          ILGenerator ti = tb.DefineTypeInitializer().GetILGenerator();
          ti.Emit(OpCodes.Ldtoken, tb);
          ti.Emit(OpCodes.Call, typeof(Type).GetMethod("GetTypeFromHandle"));
          ti.Emit(OpCodes.Call, host);
          ti.Emit(OpCodes.Ret);
        }
        // The key of the APL instance: a field of the first exported type of
        // a chain, set by a protected constructor taking it that every
        // public one calls.
        FieldInfo key;
        var baseBuilder = bt as TypeBuilder;
        ConstructorBuilder keyed = tb.DefineConstructor(MethodAttributes.Family, CallingConventions.Standard, new[] { typeof(long) });
        ILGenerator kl = keyed.GetILGenerator();
        kl.Emit(OpCodes.Ldarg_0);
        if (baseBuilder != null && Keyed.ContainsKey(baseBuilder)) {
          key = Keys[baseBuilder];
          kl.Emit(OpCodes.Ldarg_1);
          kl.Emit(OpCodes.Call, Keyed[baseBuilder]);
        } else {
          key = tb.DefineField("__tarvok", typeof(long), FieldAttributes.Family);
          ConstructorInfo bc = bt.GetConstructor(BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Instance, null, Type.EmptyTypes, null);
          kl.Emit(OpCodes.Call, bc ?? typeof(object).GetConstructor(Type.EmptyTypes));
          kl.Emit(OpCodes.Ldarg_0);
          kl.Emit(OpCodes.Ldarg_1);
          kl.Emit(OpCodes.Stfld, key);
          // The APL instance goes when the .NET object is collected.
          MethodBuilder fin = tb.DefineMethod("Finalize", MethodAttributes.Family | MethodAttributes.Virtual | MethodAttributes.HideBySig, typeof(void), Type.EmptyTypes);
          ILGenerator fl = fin.GetILGenerator();
          fl.Emit(OpCodes.Ldc_I8, context);
          fl.Emit(OpCodes.Ldarg_0);
          fl.Emit(OpCodes.Ldfld, key);
          fl.Emit(OpCodes.Call, release);
          fl.Emit(OpCodes.Ret);
        }
        kl.Emit(OpCodes.Ret);
        Keyed[tb] = keyed;
        Keys[tb] = key;
        bool hasCtor = false;
        foreach (object mo in Items(c[3])) {
          object[] m = Items(mo);
          string mname = Text(m[0]), apl = m.Length > 6 ? Text(m[6]) : mname;
          int kind = Convert.ToInt32(m[1]);
          bool isStatic = Convert.ToInt32(m[2]) != 0;
          string rname = Text(m[3]);
          object[] pnames = Items(m[4]), pargs = Items(m[5]);
          var ps = new Type[pnames.Length];
          for (int i = 0; i < ps.Length; ++i) {
            ps[i] = Find(Text(pnames[i]), made);
            if (ps[i] == null) return new Failure(11, "Type not found: " + Text(pnames[i]));
          }
          Type rt = typeof(void);
          if (!string.IsNullOrEmpty(rname)) {
            rt = Find(rname, made);
            if (rt == null) return new Failure(11, "Type not found: " + rname);
          }
          if (kind == 3) {
            bool settable = m.Length > 7 && Convert.ToInt32(m[7]) != 0;
            PropertyBuilder pb = tb.DefineProperty(mname, PropertyAttributes.None, rt, Type.EmptyTypes);
            MethodAttributes pa = MethodAttributes.Public | MethodAttributes.HideBySig | MethodAttributes.SpecialName;
            pa |= isStatic ? MethodAttributes.Static : MethodAttributes.Virtual;
            MethodBuilder get = tb.DefineMethod("get_" + mname, pa, rt, Type.EmptyTypes);
            EmitCall(get.GetILGenerator(), context, path, isStatic, key, "\u0001" + apl, Type.EmptyTypes, rt, invoke, typeOf);
            pb.SetGetMethod(get);
            if (settable) {
              MethodBuilder set = tb.DefineMethod("set_" + mname, pa, typeof(void), new[] { rt });
              set.DefineParameter(1, ParameterAttributes.None, "value");
              EmitCall(set.GetILGenerator(), context, path, isStatic, key, "\u0002" + apl, new[] { rt }, typeof(void), invoke, typeOf);
              pb.SetSetMethod(set);
            }
            continue;
          }
          if (kind == 2) {
            hasCtor = true;
            ConstructorBuilder cb = tb.DefineConstructor(MethodAttributes.Public, CallingConventions.Standard, ps);
            for (int i = 0; i < ps.Length; ++i) cb.DefineParameter(i + 1, ParameterAttributes.None, i < pargs.Length ? Text(pargs[i]) : "arg" + i);
            EmitConstructor(cb.GetILGenerator(), keyed, create, context, path, ps);
            continue;
          }
          MethodAttributes ma = MethodAttributes.Public | MethodAttributes.HideBySig;
          ma |= isStatic ? MethodAttributes.Static : MethodAttributes.Virtual;
          MethodBuilder meth = tb.DefineMethod(mname, ma, rt, ps);
          for (int i = 0; i < ps.Length; ++i) meth.DefineParameter(i + 1, ParameterAttributes.None, i < pargs.Length ? Text(pargs[i]) : "arg" + i);
          EmitCall(meth.GetILGenerator(), context, path, isStatic, key, apl, ps, rt, invoke, typeOf);
        }
        if (!hasCtor) EmitConstructor(tb.DefineConstructor(MethodAttributes.Public, CallingConventions.Standard, Type.EmptyTypes).GetILGenerator(), keyed, create, context, path, Type.EmptyTypes);
      }
      foreach (TypeBuilder tb in made) tb.CreateType();
      if (file != null) {
        ab.Save(System.IO.Path.GetFileName(file));
        return ab;
      }
      lock (Built) Built[name] = ab;
      return ab;
    } catch (Exception e) { return new Failure(Unwrap(e)); }
  }

  static Exception Unwrap(Exception e) {
    while (e is TargetInvocationException && e.InnerException != null) e = e.InnerException;
    return e;
  }

  // A member's body: its arguments handed to Invoke with the instance's key
  // (0 for a static one), the result converted to the return type.
  static void EmitCall(ILGenerator il, long context, string path, bool isStatic, FieldInfo key, string fn, Type[] ps, Type rt, MethodInfo invoke, MethodInfo typeOf) {
    il.Emit(OpCodes.Ldc_I8, context);
    il.Emit(OpCodes.Ldstr, path);
    if (isStatic) il.Emit(OpCodes.Ldc_I8, 0L);
    else { il.Emit(OpCodes.Ldarg_0); il.Emit(OpCodes.Ldfld, key); }
    il.Emit(OpCodes.Ldstr, fn);
    EmitArgs(il, ps, isStatic ? 0 : 1);
    il.Emit(OpCodes.Ldtoken, rt);
    il.Emit(OpCodes.Call, typeOf);
    il.Emit(OpCodes.Call, invoke);
    if (rt == typeof(void)) il.Emit(OpCodes.Pop);
    else il.Emit(OpCodes.Unbox_Any, rt);
    il.Emit(OpCodes.Ret);
  }

  static void EmitArgs(ILGenerator il, Type[] ps, int first) {
    il.Emit(OpCodes.Ldc_I4, ps.Length);
    il.Emit(OpCodes.Newarr, typeof(object));
    for (int i = 0; i < ps.Length; ++i) {
      il.Emit(OpCodes.Dup);
      il.Emit(OpCodes.Ldc_I4, i);
      il.Emit(OpCodes.Ldarg, i + first);
      if (ps[i].IsValueType) il.Emit(OpCodes.Box, ps[i]);
      il.Emit(OpCodes.Stelem_Ref);
    }
  }

  // A public constructor: the APL instance made with its arguments, its
  // key handed to the keyed constructor.
  static void EmitConstructor(ILGenerator il, ConstructorInfo keyed, MethodInfo create, long context, string path, Type[] ps) {
    il.Emit(OpCodes.Ldarg_0);
    il.Emit(OpCodes.Ldc_I8, context);
    il.Emit(OpCodes.Ldstr, path);
    EmitArgs(il, ps, 1);
    il.Emit(OpCodes.Call, create);
    il.Emit(OpCodes.Call, keyed);
    il.Emit(OpCodes.Ret);
  }
}

// The value of a call that returns nothing.
public sealed class Void {
  public static readonly Void Value = new Void();
}

#if TARVOK_DATA
// Matrices into DataTables and back (2010⌶, 2011⌶).
public static class Tables {
  // Cell i of a column (a typed array, or object[] of values).
  static object Cell(Array c, int i) {
    object[] o = c as object[];
    if (o != null) return o[i];
    int[] n = c as int[];
    if (n != null) return n[i];
    double[] d = c as double[];
    if (d != null) return d[i];
    string[] s = c as string[];
    if (s != null) return s[i];
    long[] l = c as long[];
    if (l != null) return l[i];
    return c.GetValue(i);
  }

  // The narrowest column type that holds every value (null: no value).
  static Type Wider(Type t, object v) {
    Type u = v is int || v is short || v is byte || v is sbyte ? typeof(int)
           : v is long ? typeof(long)
           : v is double || v is float ? typeof(double)
           : v.GetType();
    if (t == null || t == u) return u;
    if ((t == typeof(int) || t == typeof(long) || t == typeof(double)) &&
        (u == typeof(int) || u == typeof(long) || u == typeof(double)))
      return t == typeof(double) || u == typeof(double) ? typeof(double) : typeof(long);
    return typeof(object);
  }

  // The type of column j of a new table: a typed array's element type when
  // one of its cells is not masked, else from the values.
  static Type ColumnType(Array c, int j, int nr, int nc, int[] nul) {
    bool any = false;
    for (int i = 0; i < nr && !any; ++i) any = nul == null || nul[i * nc + j] == 0;
    if (!any) return null;
    if (c is int[] || c is long[] || c is double[] || c is string[]) return c.GetType().GetElementType();
    Type ty = null;
    for (int i = 0; i < nr; ++i) {
      object v = nul != null && nul[i * nc + j] != 0 ? null : Cell(c, i);
      if (v != null) ty = Wider(ty, v);
    }
    return ty;
  }

  static long Row(Array at, int i) { return Convert.ToInt64(at.GetValue(i)); }

  // The rows of a matrix, given as its columns (cols arrays, each rows
  // long), into a table. mask: DBNull where not 0 (row order); at: the rows
  // (from 0) they replace (the row count itself adds one), else they are
  // added.
  public static object Write(object table, object data, long rows, long cols, object mask, object at) {
    try {
      DataTable t = table as DataTable;
      if (t == null) return new Failure(11, "The object is not a System.Data.DataTable");
      object[] columns = data as object[];
      int[] nul = mask as int[];
      Array where = at as Array;
      int nr = (int)rows, nc = (int)cols;
      if (columns == null || columns.Length != nc || (mask != null && (nul == null || nul.Length != (long)nr * nc)))
        return new Failure(11, null);
      Array[] col = new Array[nc];
      for (int j = 0; j < nc; ++j) {
        col[j] = columns[j] as Array;
        if (col[j] == null || col[j].Length != nr) return new Failure(11, null);
      }
      if (where != null && where.Length != nr) return new Failure(5, null);
      for (int i = 0; where != null && i < nr; ++i)
        if (Row(where, i) < 0 || Row(where, i) > t.Rows.Count) return new Failure(3, null);
      // A failure part way leaves the table as it was: the rows added go,
      // those replaced get their cells back, the columns added go.
      int had = t.Columns.Count;
      var added = new List<DataRow>();
      var replaced = new List<KeyValuePair<DataRow, object[]>>();
      try {
        // Columns the table lacks, typed from their values.
        for (int j = t.Columns.Count; j < nc; ++j)
          t.Columns.Add("Column" + (j + 1), ColumnType(col[j], j, nr, nc, nul) ?? typeof(object));
        string why = null;
        t.BeginLoadData();
        try {
          object[] row = new object[nc];
          for (int i = 0; i < nr && why == null; ++i) {
            for (int j = 0; j < nc && why == null; ++j) {
              row[j] = nul != null && nul[i * nc + j] != 0 ? DBNull.Value : Cell(col[j], i) ?? DBNull.Value;
              why = Unfit(t.Columns[j], row[j], i);
            }
            if (why != null) break;
            long r = where == null ? t.Rows.Count : Row(where, i);
            if (r == t.Rows.Count) {
              added.Add(t.Rows.Add(row));
            } else {
              DataRow old = t.Rows[(int)r];
              replaced.Add(new KeyValuePair<DataRow, object[]>(old, old.ItemArray));
              old.ItemArray = row;
            }
          }
        } finally {
          t.EndLoadData();
        }
        if (why != null) {
          Undo(t, had, added, replaced);
          return new Failure(11, why);
        }
      } catch (Exception) {
        Undo(t, had, added, replaced);
        throw;
      }
      return Void.Value;
    } catch (Exception e) {
      return new Failure(e);
    }
  }

  // Why a column cannot take a cell as it is (null: it can). The table
  // would change it: a column of numbers takes a character as its code and
  // parses a text, one of whole numbers rounds a fraction, one of
  // characters takes a number as a code, one of Booleans takes any number
  // but 0 as true, one of texts takes an array as its type's name.
  static string Unfit(DataColumn c, object v, int row) {
    TypeCode k = Type.GetTypeCode(c.DataType);
    bool whole = k >= TypeCode.SByte && k <= TypeCode.UInt64;
    bool number = v is int || v is double || v is long || v is short || v is byte || v is bool;
    bool text = v is char || v is string;
    string what;
    if (whole || k == TypeCode.Single || k == TypeCode.Double || k == TypeCode.Decimal)
      what = text ? "the text " + v : whole && v is double && Math.Floor((double)v) != (double)v ? "the number " + v : null;
    else if (k == TypeCode.Char)
      what = number ? "the number " + v : null;
    else if (k == TypeCode.Boolean)
      what = text ? "the text " + v : number && !(v is bool) && Convert.ToDouble(v) != 0 && Convert.ToDouble(v) != 1 ? "the number " + v : null;
    else if (k == TypeCode.String)
      what = v is Array ? "an array" : null;
    else
      what = null;
    if (what == null) return null;
    return "Column " + c.ColumnName + " holds " + c.DataType.FullName + " values: " + what + " (row " + row + ") is not one";
  }

  static void Undo(DataTable t, int had, List<DataRow> added, List<KeyValuePair<DataRow, object[]>> replaced) {
    try {
      for (int k = replaced.Count - 1; k >= 0; --k) replaced[k].Key.ItemArray = replaced[k].Value;
      foreach (DataRow r in added) t.Rows.Remove(r);
      while (t.Columns.Count > had) t.Columns.RemoveAt(t.Columns.Count - 1);
    } catch (Exception) {
      // What cannot be undone stays; the failure is told all the same.
    }
  }

  // Values with an APL form: numbers, characters, texts.
  static bool Plain(object v) { return v is string || (v.GetType().IsPrimitive && !(v is IntPtr) && !(v is UIntPtr)); }

  // A table's rows (at: those, from 0) as a matrix; a DBNull cell is the
  // column's item of nulls (one value: every column's).
  public static object Read(object table, object nulls, object at) {
    try {
      DataTable t = table as DataTable;
      if (t == null) return new Failure(11, "The object is not a System.Data.DataTable");
      Array each = nulls as Array;
      if (nulls is string) each = null;
      Array where = at as Array;
      int nc = t.Columns.Count, nr = where == null ? t.Rows.Count : where.Length;
      object[,] z = new object[nr, nc];
      for (int i = 0; i < nr; ++i) {
        long r = where == null ? i : Row(where, i);
        if (r < 0 || r >= t.Rows.Count) return new Failure(3, null);
        DataRow row = t.Rows[(int)r];
        for (int j = 0; j < nc; ++j) {
          object v = row[j];
          if (v is DBNull) v = each != null ? (j < each.Length ? each.GetValue(j) : null) : nulls;
          else if (v is decimal) v = (double)(decimal)v;
          else if (!Plain(v))
            return new Failure(11, "Column " + t.Columns[j].ColumnName + " holds a " + v.GetType().FullName +
                                   ", which has no APL form");
          z[i, j] = v;
        }
      }
      return z;
    } catch (Exception e) {
      return new Failure(e);
    }
  }
}
#endif
}
