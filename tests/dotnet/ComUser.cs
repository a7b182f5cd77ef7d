// A .NET class given COM objects of another component (called through its
// dispatch by a COM caller): it keeps one it made through the one it was
// given, calls it, and lets it go.
using System;
using Tarvok.Bridge;

namespace Tarvok.Test {
public class ComUser {
  ComInterface child;

  // The given object's Child, kept; the sum of a b through it.
  public object Keep(ComInterface calc, int a, int b) {
    child = (ComInterface)calc.Invoke("Child");
    return child.Invoke("Add", a, b);
  }
  public object Call(string name) { return child.Invoke(name); }
  // The same from a thread of its own.
  public object OnThread(string name) {
    object r = null;
    Exception e = null;
    var t = new System.Threading.Thread(() => {
      try { r = child.Invoke(name); } catch (Exception x) { e = x; }
    });
    t.Start();
    t.Join();
    if (e != null) throw e;
    return r;
  }
  public object Kept() { return child; }
  public string Kind(object o) { return o == null ? "null" : o.GetType().FullName; }
  public bool Drop() {
    bool kept = child != null;
    child = null;
    return kept;
  }
  public static void Collect() {
    GC.Collect();
    GC.WaitForPendingFinalizers();
  }
}
}
