// Types the .NET tests use from APL.
using System;
using System.Collections;
using System.Collections.Generic;

namespace Tarvok.Test {

// Its > against an Int32 answers true whichever side it stands on.
public class Big {
  public static bool operator >(Big a, int b) { return true; }
  public static bool operator <(Big a, int b) { return false; }
  public static bool operator >(int a, Big b) { return true; }
  public static bool operator <(int a, Big b) { return false; }
  public override string ToString() { return "Big"; }
}

// Overloads told apart by their arguments.
public static class Over {
  public static string Pick(int a) { return "int"; }
  public static string Pick(double a) { return "double"; }
  public static string Pick(string a) { return "string"; }
  public static string Pick(int a, int b) { return "int int"; }
  public static string Pick(char a, char b) { return "char char"; }
  public static string Pick(string a, object b, object c) { return "string object object"; }
  public static string Pick(int[] a) { return "int[] " + a.Length; }
  public static int[,] Matrix() { return new int[,] { { 1, 2, 3 }, { 4, 5, 6 } }; }
  public static object Null() { return null; }
  public static string Long() { return new string('x', 300); }
  public static void Fail(string message) { throw new InvalidOperationException(message); }
  public static int Twice(int x) { return 2 * x; }
  public static string Lone() { return "a\ud800b"; }
  public static int Count = 7;
  public static string Kind(object a) { return "object " + a.GetType().Name; }
  public static string Kind(long a) { return "long"; }
  public static string Kind(int a, object b) { return "int object " + b.GetType().Name; }
  public static int Half(int x) { if (x % 2 != 0) throw new ArgumentException("odd"); return x / 2; }
  public static long SumL(long[] a) { long s = 0; foreach (long x in a) s += x; return s; }
  public static int Sleep(int ms) { System.Threading.Thread.Sleep(ms); return ms; }
  // n doubles i+0.5, the one at `at` (if any) NaN (kind 1), +∞ (2), -∞ (3)
  // or a NaN with its sign bit set (4).
  public static double[] Halves(int n, int at, int kind) {
    var a = new double[n];
    for (int i = 0; i < n; ++i) a[i] = i + 0.5;
    double[] odd = { 0, double.NaN, double.PositiveInfinity, double.NegativeInfinity, -double.NaN };
    if (at >= 0) a[at] = kind == 4 ? BitConverter.Int64BitsToDouble(unchecked((long)0xFFF8000000000001UL)) : odd[kind];
    return a;
  }
}

// Arrays of rank 16, which APL cannot hold: alone, and after an item that
// holds an object inside an array of its own.
public static class Deep {
  public static Array Rank16() { var l = new int[16]; for (int i = 0; i < 16; ++i) l[i] = 1; return Array.CreateInstance(typeof(int), l); }
  public static object[] HeldThenRank16() { return new object[] { new object[] { new Point(1, 2) }, Rank16() }; }
}

// A collection whose enumerator fails after two items.
public class Flaky : IEnumerable {
  public IEnumerator GetEnumerator() {
    yield return 1;
    yield return 2;
    throw new InvalidOperationException("enumeration failed");
  }
}

// Records how many items have been taken from it.
public class Counted : IEnumerable {
  public static int Taken;
  public IEnumerator GetEnumerator() {
    for (int i = 1; i <= 3; ++i) { Taken = i; yield return i; }
  }
}

// Counts its disposals.
public class Res : IDisposable {
  public static int Disposed;
  public void Dispose() { ++Disposed; }
}

// Constructors told apart by their parameter types.
public class Made {
  public string How;
  public Made(int a) { How = "int"; }
  public Made(double a) { How = "double"; }
  public Made(object a) { How = "object"; }
  public Made(int a, int b) { How = "int int"; }
}

// A gate that APL threads wait at inside .NET until APL thread 0 opens it
// (false after 20 s: nobody could open it).
public static class Gate {
  static readonly System.Threading.ManualResetEvent open = new System.Threading.ManualResetEvent(false);
  static int waiting, held;
  public static int Waiting { get { return System.Threading.Volatile.Read(ref waiting); } }
  public static void Open() { open.Set(); }
  public static void Close() { open.Reset(); waiting = 0; }
  public static bool Pass() {
    System.Threading.Interlocked.Increment(ref waiting);
    return open.WaitOne(20000);
  }
  public static int Value { get { return held; } set { held = Pass() ? value : -1; } }
}

// A collection that waits at the gate between its items.
public class Gated : IEnumerable {
  public IEnumerator GetEnumerator() {
    yield return 1;
    yield return Gate.Pass() ? 2 : -1;
    yield return 3;
  }
}

// Properties, fields and an event.
public class Point {
  public int X;
  public int Y { get; set; }
  public Point() {}
  public Point(int x, int y) { X = x; Y = y; }
  public override string ToString() { return "(" + X + "," + Y + ")"; }
  public override bool Equals(object o) { var p = o as Point; return p != null && p.X == X && p.Y == Y; }
  public override int GetHashCode() { return X ^ Y; }
  public event EventHandler Moved;
  public void Move() { if (Moved != null) Moved(this, EventArgs.Empty); }
}

// Texts as .NET holds them: UTF-16 units, a character outside the BMP a pair.
public static class Units {
  public static int[] Of(string s) { var r = new int[s.Length]; for (int i = 0; i < s.Length; ++i) r[i] = s[i]; return r; }
  public static int[] OfChar(char c) { return new int[] { c }; }
  public static string Clef() { return "a\U0001D11Eb"; }
  public static char[] ClefChars() { return "\U0001D11Ex".ToCharArray(); }
  public static string Halves() { return "\udd1e\ud834"; }  // a low half before a high one: no pair
}

// Parameters passed by reference, indexers with a name and with two
// indices, and types nested in a type.
public static class Refs {
  public static bool TryHalf(int x, out int half) { half = x / 2; return x % 2 == 0; }
  public static void Swap(ref int a, ref string b) { a = -a; b = b + "!"; }
  public static void Twice(ref int a) { a *= 2; }
  public static int Bump(ref int a, int by) { a += by; return a * 10; }
}
public class Grid {
  readonly int[,] cells = new int[2, 3];
  [System.Runtime.CompilerServices.IndexerName("Cell")]
  public int this[int r, int c] { get { return cells[r, c]; } set { cells[r, c] = value; } }
  public static int Count { get { return 6; } }
}
public class Outer {
  public enum Hue { Red, Green }
  public class Inner {
    public int V = 5;
    public static int Twice(int x) { return 2 * x; }
    public class Deepest { public override string ToString() { return "deepest"; } }
  }
}

// Events whose handlers give values, and one raised on a thread of its own.
public class Alarm {
  public delegate int Asked(int x);
  public event Asked Ask;
  public event EventHandler Rang;
  public int AskWith(int x) { return Ask == null ? -1 : Ask(x); }
  public System.Threading.Thread RingLater() {
    var t = new System.Threading.Thread(() => { if (Rang != null) Rang(this, EventArgs.Empty); });
    t.Start();
    return t;
  }
  public void Join(System.Threading.Thread t) { t.Join(); }
}
// C# using APL classes made .NET types by 2100⌶ (the assembly
// TarvokActiveWorkspace): through reflection, as the types exist only once
// APL has built them.
public static class UsesApl {
  public static System.Threading.Timer LastTimer;
  // The type of the assembly built last.
  static Type Find(string name) {
    Type found = null;
    foreach (var a in AppDomain.CurrentDomain.GetAssemblies())
      if (a.GetName().Name == "TarvokActiveWorkspace") found = a.GetType(name) ?? found;
    if (found == null) throw new InvalidOperationException("no type " + name);
    return found;
  }
  static object Call(object o, Type t, string m, params object[] args) {
    try { return t.GetMethod(m).Invoke(o, args); }
    catch (System.Reflection.TargetInvocationException e) { throw e.InnerException; }
  }
  static object Make(Type t, params object[] args) {
    try { return Activator.CreateInstance(t, args); }
    catch (System.Reflection.TargetInvocationException e) { throw e.InnerException; }
  }
  // A new Calc's Double.
  public static int Double(int x) { Type t = Find("Calc"); return (int)Call(Make(t), t, "Double", x); }
  // The message of what a call throws.
  public static string Fails(string type, string method, object arg) {
    try {
      Type t = Find(type);
      Call(t.GetMethod(method).IsStatic ? null : Make(t), t, method, arg);
      return "no exception";
    } catch (Exception e) { return e.GetType().Name + ": " + e.Message; }
  }
  // Members as .NET sees them: name, return type and parameter types.
  public static string Shape(string type) {
    var parts = new List<string>();
    Type t = Find(type);
    foreach (var m in t.GetMethods(System.Reflection.BindingFlags.Public | System.Reflection.BindingFlags.Instance | System.Reflection.BindingFlags.Static | System.Reflection.BindingFlags.DeclaredOnly)) {
      var ps = new List<string>();
      foreach (var p in m.GetParameters()) ps.Add(p.ParameterType.Name + " " + p.Name);
      parts.Add((m.IsStatic ? "static " : "") + m.ReturnType.Name + " " + m.Name + "(" + string.Join(", ", ps) + ")");
    }
    parts.Sort(StringComparer.Ordinal);
    return t.BaseType.Name + ": " + string.Join("; ", parts);
  }
  // An instance made with a constructor argument, then a method of it.
  public static object Made(string type, object arg, string method) {
    Type t = Find(type);
    return Call(Make(t, arg), t, method);
  }
  // A method of a new instance (of the type, for a static one) with the
  // arguments.
  public static object Run(string type, string method, object[] args) {
    Type t = Find(type);
    return Call(t.GetMethod(method).IsStatic ? null : Make(t), t, method, args);
  }
  // A property of a new instance (of the type, for a static one) read, set
  // to value and read again.
  public static string Props(string type, string name, object value) {
    Type t = Find(type);
    var p = t.GetProperty(name);
    object o = p.GetGetMethod().IsStatic ? null : Make(t);
    object before = p.GetValue(o, null);
    if (!p.CanWrite) return before + " read-only";
    p.SetValue(o, value, null);
    return before + " " + p.GetValue(o, null);
  }
  // A static method called by a timer on a pool thread.
  public static void Later(string type, string method, int arg) {
    Type t = Find(type);
    LastTimer = new System.Threading.Timer(s => { try { Call(null, t, method, arg); } catch (Exception) { } }, null, 20, System.Threading.Timeout.Infinite);
  }
  // A method called from a task this thread waits for.
  public static int ViaTask(int x) {
    Type t = Find("Calc");
    object c = Make(t);
    var task = System.Threading.Tasks.Task.Run(() => (int)Call(c, t, "Double", x));
    return task.Result;
  }
  // Many calls in a loop, and their sum.
  public static long Loop(int n) {
    Type t = Find("Calc");
    object c = Make(t);
    var m = t.GetMethod("Double");
    long s = 0;
    for (int i = 0; i < n; ++i) s += (int)m.Invoke(c, new object[] { i });
    return s;
  }
}

// Instances of an exported APL class that .NET keeps while APL goes on
// (saves, loads): made, then each asked for a method's result.
public static class HoldsApl {
  static readonly List<object> held = new List<object>();
  static Type Find(string name) {
    Type found = null;
    foreach (var a in AppDomain.CurrentDomain.GetAssemblies())
      if (a.GetName().Name == "TarvokActiveWorkspace") found = a.GetType(name) ?? found;
    if (found == null) throw new InvalidOperationException("no type " + name);
    return found;
  }
  // One more instance per argument, made with it; how many are held.
  public static int Make(string type, int[] args) {
    Type t = Find(type);
    foreach (int x in args) held.Add(Activator.CreateInstance(t, new object[] { x }));
    return held.Count;
  }
  // The first n held instances let go and collected (their finalisers
  // run); how many are held.
  public static int Drop(int n) {
    held.RemoveRange(0, Math.Min(n, held.Count));
    GC.Collect();
    GC.WaitForPendingFinalizers();
    return held.Count;
  }
  // Each held instance's result of the method; "gone" where the call
  // throws because its APL instance is gone, else what it throws.
  public static string Call(string method) {
    var parts = new List<string>();
    foreach (object o in held) {
      try { parts.Add(Convert.ToString(o.GetType().GetMethod(method).Invoke(o, null))); }
      catch (System.Reflection.TargetInvocationException e) {
        string m = e.InnerException.Message;
        parts.Add(m.Contains("The APL instance is gone") ? "gone" : m);
      }
    }
    return string.Join(" ", parts);
  }
}
}
