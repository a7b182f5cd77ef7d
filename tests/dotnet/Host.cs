// A .NET program that uses an APL class written to CalcLib.dll by Bind: its
// first use starts the interpreter inside this process. Then the
// interpreter's numbered callback interface is asked directly, and APL's
// ⎕OFF hands the process back. Prints 42 first; each later check prints
// "ok ..." or "FAIL ..."; the exit code is the failures.
// Usage: mono calc.exe LIBTARVOK
using System;
using System.IO;
using System.Runtime.InteropServices;

public static class Host {
  [DllImport("libdl.so.2")] static extern IntPtr dlopen(string file, int mode);
  [DllImport("libdl.so.2")] static extern IntPtr dlsym(IntPtr lib, string name);
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate IntPtr InterfaceFn();
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate long StartFn(IntPtr self, IntPtr block);
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate long RunFn(IntPtr self, IntPtr context, IntPtr gui, IntPtr name, IntPtr arg, long flag);
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate long InstanceFn(IntPtr self, IntPtr context, IntPtr nettype, IntPtr obj, long word);
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate long CheckFn(IntPtr self);

  static int failures;
  static void Check(bool ok, string what) {
    Console.WriteLine((ok ? "ok " : "FAIL ") + what);
    if (!ok) ++failures;
  }

  // The threads of this process the interpreter started.
  static int InterpreterThreads() {
    int n = 0;
    foreach (string t in Directory.GetDirectories("/proc/self/task"))
      try { if (File.ReadAllText(t + "/comm").Trim() == "tarvok-apl") ++n; } catch (IOException) { }
    return n;
  }

  static IntPtr self, table;
  static T Method<T>(int k) where T : class {
    return Marshal.GetDelegateForFunctionPointer(Marshal.ReadIntPtr(table, k * 8), typeof(T)) as T;
  }

  // Method 3 on the function named, with no argument: its word, and
  // whether the argument pointer was cleared.
  static long Run(string fn, out bool cleared) {
    IntPtr name = Marshal.StringToHGlobalUni(fn);
    IntPtr slot = Marshal.AllocHGlobal(8);
    try {
      Marshal.WriteIntPtr(slot, IntPtr.Zero);
      long r = Method<RunFn>(3)(self, IntPtr.Zero, IntPtr.Zero, name, slot, 0);
      cleared = Marshal.ReadIntPtr(slot) == IntPtr.Zero;
      return r;
    } finally {
      Marshal.FreeHGlobal(name);
      Marshal.FreeHGlobal(slot);
    }
  }

  // The exception behind a handle method 3 gave (its GC handle word).
  static Exception ExceptionOf(long handle) {
    if (handle == 0 || handle == -1) return null;
    int gc = Marshal.ReadInt32(new IntPtr(handle), 20);
    return GCHandle.FromIntPtr(new IntPtr(gc)).Target as Exception;
  }

  static int Main(string[] args) {
    // The class's first use starts the interpreter.
    Console.WriteLine(new Calc().Double(21));
    Check(InterpreterThreads() == 1, "the interpreter runs on a thread of its own");
    try {
      new Calc().Inverse(0);
      Check(false, "an APL error throws");
    } catch (Exception e) {
      Check(e.Message.StartsWith("DOMAIN ERROR"), "an APL error throws: " + e.Message);
    }

    IntPtr lib = dlopen(args[0], 2 | 4);  // RTLD_NOLOAD: it is loaded already
    Check(lib != IntPtr.Zero, "the class loaded the interpreter's library");
    self = ((InterfaceFn)Marshal.GetDelegateForFunctionPointer(dlsym(lib, "Tarvok_NetCallbackInterface"), typeof(InterfaceFn)))();
    table = Marshal.ReadIntPtr(self);

    IntPtr block = Marshal.AllocHGlobal(16);
    Marshal.WriteIntPtr(block, 0, IntPtr.Zero);
    Marshal.WriteIntPtr(block, 8, lib);
    long first = Method<StartFn>(18)(self, block), second = Method<StartFn>(18)(self, block);
    Check(first == 1 && second == 1 && InterpreterThreads() == 1, "method 18 twice: 1 both times, one thread");

    bool cleared;
    long r = Run("NoSuchFunction", out cleared);
    Check(r == -1 && cleared, "method 3 with an unknown name: -1, argument pointer cleared");
    r = Run("Calc.Broken", out cleared);
    Exception x = ExceptionOf(r);
    Check(x != null && x.Message.StartsWith("DOMAIN ERROR"), "method 3, an APL error: an exception " + (x == null ? "(none)" : x.Message));
    r = Run("Calc.Fine", out cleared);
    Check(r == 0, "method 3, a function that succeeds: 0");
    Check(Method<InstanceFn>(5)(self, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero, 0) == 0, "method 5 without a NetType object: 0");
    Check(Method<CheckFn>(8)(self) == 0, "method 8: the workspace is sound");

    // ⎕OFF in APL: the interpreter ends, the program goes on.
    try { Calc.Quit(); } catch (Exception) { }
    for (int i = 0; i < 3000 && InterpreterThreads() > 0; ++i) System.Threading.Thread.Sleep(20);
    Check(InterpreterThreads() == 0, "⎕OFF ends the interpreter's thread");
    try {
      new Calc().Double(1);
      Check(false, "a call after the end throws");
    } catch (Exception e) {
      Check(e.Message.Contains("ended"), "a call after the end throws: " + e.Message);
    }
    Console.WriteLine("the host goes on");
    return failures;
  }
}
