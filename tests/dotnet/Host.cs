// A .NET program that uses an APL class written to CalcLib.dll by Bind: its
// first use starts the interpreter inside this process. Then the
// interpreter's numbered callback interface is asked directly, and APL's
// ⎕OFF hands the process back. Prints 42 first; each later check prints
// "ok ..." or "FAIL ..."; the exit code is the failures. With "stay", an
// APL thread calls .NET, another runs for ever, and Main returns while the
// interpreter still runs: the program must end by itself. With "nested",
// APL calls the program back, which runs APL that waits (in ⎕DL, in ⎕DQ
// with "dq", in ⎕DL through callback method 3 with "run"), and meanwhile Main returns (or, with "exit", calls
// Environment.Exit(7)): the program must end by itself too. With "gtk"
// (under an X server), a Form the interpreter makes must be the toolkit's.
// With "direct", a thread of the program waits in callback method 3 as Main
// returns: it must be answered with an exception.
// Usage: mono calc.exe LIBTARVOK [stay|nested [dl|dq|run] [return|exit]|direct|gtk]
using System;
using System.Collections.Generic;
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
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate long Fn1(IntPtr self, long a);
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate long Fn2(IntPtr self, long a, long b);
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate long Fn3(IntPtr self, long a, long b, long c);
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate int ReleaseFn(long number);

  static int failures;
  static void Check(bool ok, string what) {
    Console.WriteLine((ok ? "ok " : "FAIL ") + what);
    if (!ok) ++failures;
  }

  // The threads of this process the interpreter started (the interpreter's
  // own, and the library's helpers its calls start later).
  static List<string> InterpreterThreadIds() {
    var ids = new List<string>();
    foreach (string t in Directory.GetDirectories("/proc/self/task"))
      try { if (File.ReadAllText(t + "/comm").Trim() == "tarvok-apl") ids.Add(t); } catch (IOException) { }
    return ids;
  }
  static int InterpreterThreads() { return InterpreterThreadIds().Count; }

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

  // The object behind a library handle (its GC handle word).
  static object TargetOf(long handle) {
    if (handle == 0 || handle == -1) return null;
    int gc = Marshal.ReadInt32(new IntPtr(handle), 20);
    return GCHandle.FromIntPtr(new IntPtr(gc)).Target;
  }
  static Exception ExceptionOf(long handle) { return TargetOf(handle) as Exception; }

  // Method 3 on a function giving a value: the value tree it handed over.
  static IntPtr RunValue(string fn) {
    IntPtr name = Marshal.StringToHGlobalUni(fn);
    IntPtr slot = Marshal.AllocHGlobal(8);
    try {
      Marshal.WriteIntPtr(slot, IntPtr.Zero);
      long r = Method<RunFn>(3)(self, IntPtr.Zero, IntPtr.Zero, name, slot, 0);
      return r == 0 ? Marshal.ReadIntPtr(slot) : IntPtr.Zero;
    } finally {
      Marshal.FreeHGlobal(name);
      Marshal.FreeHGlobal(slot);
    }
  }
  // The library handle a value tree holds (tag 7, the handle word at 40).
  static long HandleIn(IntPtr value) {
    return value != IntPtr.Zero && Marshal.ReadInt32(value) == 7 ? Marshal.ReadInt64(value, 40) : 0;
  }

  static long Call(int k, long a) { return Method<Fn1>(k)(self, a); }
  static long Call(int k, long a, long b) { return Method<Fn2>(k)(self, a, b); }
  static long Call(int k, long a, long b, long c) { return Method<Fn3>(k)(self, a, b, c); }
  static long Text(string s) { return (long)Marshal.StringToHGlobalUni(s); }

  // The methods that take and give objects: GUI objects by their handles,
  // .NET objects by the library's handles, workspace values held under
  // numbers that Tarvok_NetRelease lets go.
  static void Objects(ReleaseFn release) {
    bool cleared;
    long exc = Run("Calc.Broken", out cleared);
    object e0 = ExceptionOf(exc);
    long slot = (long)Marshal.AllocHGlobal(8);
    Marshal.WriteInt64(new IntPtr(slot), 5);
    Check(Call(13, exc, slot) == 0 && Held(slot) == 0, "method 13 of an object the workspace has none for: 0, nothing made");
    long gc = Call(1, exc, exc, slot), heldc = Held(slot);
    Check(gc > 1 && Call(13, exc, slot) == 0 && Held(slot) == 0 && Call(6, gc) == 1 && release(heldc) == 0,
          "method 13 passes over an object seen through a cast");
    long g = Call(1, exc, 0, slot), held = Marshal.ReadInt64(new IntPtr(slot));
    Check(g > 1 && held > 0, "method 1: a NetClient object for a handle, its namespace held");
    long g13 = Call(13, exc, slot), held13 = Held(slot);
    Check(g13 == g && held13 > 0 && held13 != held && TargetOf(Call(0, held13)) == e0 && release(held13) == 1,
          "method 13: the same NetClient object found again, its namespace held once more");
    Check(TargetOf(Call(12, g)) == e0 && TargetOf(Call(0, held)) == e0,
          "methods 12 and 0: the object's handle, by its GUI object and by its held namespace");
    Check(Call(12, 1) == 0 && Call(12, 99999) == 0, "method 12: null for the Root and for no object");
    Check(Call(6, 99999) == 0 && Call(6, 1) == 0, "method 6: no object, and not the Root");
    Check(release(0) == 0 && release(12345) == 0, "Tarvok_NetRelease of numbers that name nothing: 0");
    long g1 = Call(1, exc, 0, slot), held1 = Marshal.ReadInt64(new IntPtr(slot));
    Check(g1 > 1 && g1 != g && held1 > 0 && held1 != held && TargetOf(Call(12, g1)) == e0,
          "method 1: another NetClient object for the handle, held");
    long ge = Call(2, exc);
    Check(ge > 1 && TargetOf(Call(12, ge)) == e0, "method 2: the exception's object (⎕EXCEPTION)");
    long calc = Text("Calc"), none = Text("NoSuchName"), exception = Text("Exception");
    Check(Call(15, 1, calc) == 1 && Call(15, 1, none) == 0 && Call(15, 99999, calc) == 0,
          "method 15: a name defined for an object");
    Check(Call(10, exception) == 0 && Call(14, 1) == 0, "methods 10 and 14 with ⎕USING empty: 0");
    Check(Method<InstanceFn>(5)(self, IntPtr.Zero, new IntPtr(ge), new IntPtr(exc), 0) == 0,
          "method 5 of a NetClient object: 0");
    // (Held by a NetClient that sees its object through a cast.)
    long g20 = Call(1, exc, exc, slot), held20 = Marshal.ReadInt64(new IntPtr(slot));
    Check(g20 > 1 && TargetOf(Call(20, held20)) == e0 && Call(20, held) == 0,
          "method 20: the type a held object is seen through");
    Check(Call(21, 0, slot) == 0 && Marshal.ReadInt64(new IntPtr(slot)) == 0, "method 21 of a null interface: 0");
    Check(Call(22, 1, -1, slot) == 0 && Marshal.ReadInt64(new IntPtr(slot)) == 0, "method 22 with no binding: 0");
    long[] request = { 5, 0, 1, exc, 0 };
    long record = (long)Marshal.AllocHGlobal(8 * 12);
    Marshal.Copy(request, 0, new IntPtr(record), 5);
    Check(Call(19, record) == 0, "method 19: request 5 of the Root: 0");
    long[] block = new long[12];
    block[7] = calc;
    block[8] = slot;
    long blockAt = (long)Marshal.AllocHGlobal(8 * 12);
    Marshal.Copy(block, 0, new IntPtr(blockAt), 12);
    Marshal.Copy(new long[] { 7, blockAt }, 0, new IntPtr(record), 2);
    Check(Call(19, record) == 1 && Marshal.ReadInt64(new IntPtr(slot)) == 1, "method 19: request 7 finds the class");
    Marshal.WriteInt64(new IntPtr(record), 99);
    Check(Call(19, record) == -1, "method 19: an unknown request: -1");
  }

  static long Held(long slot) { return Marshal.ReadInt64(new IntPtr(slot)); }

  // Method 19's request 69 on a binding: the block's words afterwards
  // {_, index, tag, type, item, operation, status, path, its length, value
  // sent, answer, answer given, name}; the method's word in result.
  static long[] Ask(long index, long tag, long op, long item, int[] path, long sent, out long result, long type = 0) {
    IntPtr at = Marshal.AllocHGlobal(13 * 8), record = Marshal.AllocHGlobal(16);
    IntPtr p = Marshal.AllocHGlobal(4 * (path == null ? 1 : path.Length));
    if (path != null) Marshal.Copy(path, 0, p, path.Length);
    Marshal.Copy(new long[] { 0, index, tag, type, item, op, 99, (long)p, path == null ? 0 : path.Length, sent, 0, 0, 0 }, 0, at, 13);
    Marshal.Copy(new long[] { 69, (long)at }, 0, record, 2);
    result = Call(19, (long)record);
    var back = new long[13];
    Marshal.Copy(at, back, 0, 13);
    Marshal.FreeHGlobal(at);
    Marshal.FreeHGlobal(record);
    Marshal.FreeHGlobal(p);
    return back;
  }
  // A value tree of an integer (the program's memory, taken over by the
  // interpreter), and the integers of one given back.
  static long IntTree(long i) {
    IntPtr v = Marshal.AllocHGlobal(176);
    Marshal.Copy(new byte[176], 0, v, 176);
    Marshal.WriteInt32(v, 3);
    Marshal.WriteInt64(v, 24, i);
    return (long)v;
  }
  static string Ints(long tree) {
    if (tree == 0) return "none";
    IntPtr v = new IntPtr(tree);
    int tag = Marshal.ReadInt32(v);
    if (tag == 2 || tag == 3) return Marshal.ReadInt64(v, 24).ToString();
    if (tag != 8 || Marshal.ReadInt32(v, 8) != 3) return "tag " + tag;
    var r = new long[Marshal.ReadInt64(v, 16)];
    Marshal.Copy(Marshal.ReadIntPtr(v, 168), r, 0, r.Length);
    return string.Join(" ", r);
  }

  // The methods on live .NET objects, a real NetType object, a real binding
  // and ⎕USING set; here the interpreter's thread calls .NET (closing and
  // letting go of objects gives their handles back).
  static void Live(ReleaseFn release) {
    bool cleared;
    long exception = Text("Exception"), none = Text("NoSuchType");
    Run("Calc.UseSystem", out cleared);
    Check(Call(10, exception) == 1 && Call(10, none) == 1, "method 10 with ⎕USING set: its entries");
    long u = Call(14, 1);
    Check(u != 0 && Call(14, 1) == u, "method 14: the root's using handle, the same each time");
    object b = TargetOf(HandleIn(RunValue("Calc.Builder")));
    long sb = HandleIn(RunValue("Calc.Builder"));
    Check(b is System.Text.StringBuilder && TargetOf(sb) is System.Text.StringBuilder && b.ToString() == "abc",
          "method 3: a .NET object as the function's value");
    // The NetType object APL made for StringBuilder, found by its type.
    long type = 0;
    for (long g = 2; g < 4096 && type == 0; ++g)
      if (TargetOf(Call(12, g)) as Type == typeof(System.Text.StringBuilder)) type = g;
    Check(type > 1, "a NetType object for the type APL named");
    int live = Calc.Kept();  // the library's live handles
    long inst = Method<InstanceFn>(5)(self, IntPtr.Zero, new IntPtr(type), new IntPtr(sb), 0);
    Check(inst > 1 && TargetOf(Call(12, inst)) == TargetOf(sb), "method 5 of a NetType: a NetClient object of the object");
    // Method 11: a sink handle of the workspace's own kept on the object,
    // replaced, cleared, and let go with the object.
    int made = Calc.Kept();
    Check(Call(11, inst, sb) == 1 && Calc.Kept() == made + 1, "method 11: the object keeps a sink handle of its own");
    Check(Call(11, inst, sb) == 1 && Calc.Kept() == made + 1, "method 11 again: the sink kept before is let go");
    Check(Call(11, inst, 0) == 1 && Calc.Kept() == made, "method 11 with a null handle: none kept");
    Check(Call(11, 1, sb) == 0 && Call(11, 99999, sb) == 0 && Call(11, type, sb) == 1 && Calc.Kept() == made + 1,
          "method 11: 0 for the Root and for no object, 1 for a NetType");
    Check(Call(11, type, 0) == 1 && Call(11, inst, sb) == 1 && TargetOf(sb) is System.Text.StringBuilder,
          "method 11: the program's handle stays its own");
    Check(Call(6, inst) == 1 && Call(12, inst) == 0 && Call(6, inst) == 0, "method 6 closes it, once");
    Check(Calc.Kept() == live, "closing the object lets its sink handle go with its own");
    long slot = (long)Marshal.AllocHGlobal(8);
    long g1 = Call(1, sb, 0, slot), held1 = Held(slot);
    long g13 = Call(13, sb, slot), held13 = Held(slot);
    Check(g13 > 1 && g1 > 1 && held13 > 0 && held1 > 0 && TargetOf(Call(0, held1)) == TargetOf(sb) &&
          TargetOf(Call(12, g13)) == TargetOf(sb) && TargetOf(Call(0, held13)) == TargetOf(sb),
          "methods 1 and 13 of a live object: made, then found, held");
    Check(Call(6, g1) == 1 && release(held1) == 0, "method 6 of an object made for the program lets its namespace go");
    Check(release(held13) == 1 && release(held13) == 0 && Call(0, held13) == 0,
          "Tarvok_NetRelease of a live object's namespace: 1, then 0");
    // A binding of a matrix variable: the namespace holding it.
    object list = TargetOf(HandleIn(RunValue("Calc.Bind")));
    var hidden = System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance;
    long index = list == null ? 0 : (long)list.GetType().GetField("Index", hidden).GetValue(list);
    long tag = list == null ? 0 : (long)list.GetType().GetField("Tag", hidden).GetValue(list);
    long bound = Call(22, index, tag, slot);
    Check(index > 0 && bound > 0 && Held(slot) == bound && Call(0, bound) == 0, "method 22: the namespace of a binding, held");
    Check(Call(22, index, tag + 1, slot) == 0 && Held(slot) == 0, "method 22 with another tag: 0");
    // The binding's requests through method 19 (code 69), as its list makes
    // them: a row read, a cell set by its path, a request with another tag,
    // and one APL refuses.
    long done;
    long[] w = Ask(index, tag, 6, 1, null, 0, out done);
    Check(done == 0 && w[6] == 0 && w[11] == 1 && Ints(w[10]) == "3 4", "request 69: row 1 read: " + Ints(w[10]));
    w = Ask(index, tag, 9, -1, new int[] { 2, 0 }, IntTree(50), out done);
    Check(done == 0 && w[6] == 0 && w[9] == 0, "request 69: a cell set at its path, the value taken over");
    w = Ask(index, tag, 6, 2, null, 0, out done);
    Check(done == 0 && Ints(w[10]) == "50 6", "request 69: the row read again: " + Ints(w[10]));
    w = Ask(index, tag + 1, 6, 1, null, 0, out done);
    Check(done == 0 && w[6] == -3 && w[10] == 0 && w[11] == 0, "request 69 with another tag: status -3");
    w = Ask(index, tag, 6, 7, null, 0, out done);
    Check(done == 3 && w[10] == 0, "request 69 past the rows: INDEX ERROR's number");
    w = Ask(index, tag, 6, 1, null, 0, out done, Call(12, type));
    Check(done == 0 && w[6] == -4 && w[10] == 0, "request 69: a row that is no StringBuilder: status -4");
    Check(Call(19, 0) == -1, "method 19 without a record: -1");
    Check(release(bound) == 1 && release(bound) == 0, "Tarvok_NetRelease of a binding's namespace");
    Run("Calc.NoUsing", out cleared);
    Check(Call(10, exception) == 0 && Call(14, 1) == 0, "methods 10 and 14 with ⎕USING emptied again: 0");
  }

  // The object APL calls back: it runs APL again, which waits: in ⎕DL, in
  // ⎕DQ ("dq"), or in ⎕DL run through callback method 3 ("run").
  public class Back {
    public string how;
    public int Go() {
      entered.Set();
      bool cleared;
      if (how == "run") return (int)Run("Calc.Nap", out cleared);
      return how == "dq" ? Calc.Queue() : Calc.Nap();
    }
  }
  static System.Threading.ManualResetEvent entered = new System.Threading.ManualResetEvent(false);

  static int Main(string[] args) {
    // The class's first use starts the interpreter.
    Console.WriteLine(new Calc().Double(21));
    if (args.Length > 1 && args[1] == "nested") {
      // A thread of the program runs APL, which calls the program back,
      // which runs APL that waits (a nested round of the interpreter's
      // loop); the program ends meanwhile.
      IntPtr loaded = dlopen(args[0], 2 | 4);  // RTLD_NOLOAD: it is loaded already
      self = ((InterfaceFn)Marshal.GetDelegateForFunctionPointer(dlsym(loaded, "Tarvok_NetCallbackInterface"), typeof(InterfaceFn)))();
      table = Marshal.ReadIntPtr(self);
      var back = new Back { how = args.Length > 2 ? args[2] : "dl" };
      var t = new System.Threading.Thread(() => {
        try { Calc.Outer(back); } catch (Exception) { }
      });
      t.IsBackground = true;
      t.Start();
      Check(entered.WaitOne(30000), "APL calls the program back");
      System.Threading.Thread.Sleep(500);
      Console.WriteLine("the host ends");
      if (args.Length > 3 && args[3] == "exit") Environment.Exit(failures == 0 ? 7 : 1);
      return failures;
    }
    if (args.Length > 1 && args[1] == "direct") {
      // A thread of the program waits in callback method 3 (APL in ⎕DL) as
      // the program ends: it is answered with an exception, never 0.
      IntPtr loaded = dlopen(args[0], 2 | 4);
      self = ((InterfaceFn)Marshal.GetDelegateForFunctionPointer(dlsym(loaded, "Tarvok_NetCallbackInterface"), typeof(InterfaceFn)))();
      table = Marshal.ReadIntPtr(self);
      long word = 1;
      var t = new System.Threading.Thread(() => { bool c; word = Run("Calc.Nap", out c); });
      t.IsBackground = true;
      t.Start();
      AppDomain.CurrentDomain.ProcessExit += (o, e) => {
        bool back = t.Join(5000);
        Exception given = ExceptionOf(word);
        Console.WriteLine(back && given != null ? "ok method 3 given up: " + given.Message : "FAIL method 3 given up: " + word);
        Console.WriteLine("the host ends");
      };
      System.Threading.Thread.Sleep(1000);
      return failures;
    }
    if (args.Length > 1 && args[1] == "gtk") {
      // Under an X server: the interpreter's Forms are the toolkit's, whose
      // screen is the X server's (1280 pixels wide), not the 320 pixels
      // GUI_SCREEN gives the backend without a window system.
      int w = Calc.FormWidth();
      Check(w == 640, "a Form half the screen wide is made by the toolkit: " + w + " pixels");
      return failures;
    }
    if (args.Length > 1 && args[1] == "stay") {
      // An APL thread's call of .NET runs on its own OS thread; then the
      // program ends with the interpreter still running.
      Check(Calc.Threaded(-5) == 5, "an APL thread calls .NET");
      Calc.Spin();
      Console.WriteLine("the host ends");
      return failures;
    }
    Check(InterpreterThreads() == 1, "the interpreter runs on a thread of its own");
    string interpreter = InterpreterThreadIds()[0];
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
    x = ExceptionOf(Run("Calc.Odd", out cleared));
    Check(x != null && x.Message == "DOMAIN ERROR: odd " + char.ConvertFromUtf32(0x1D400) + "A",
          "method 3, an APL error: its message whole (a character above U+FFFF) " + (x == null ? "(none)" : x.Message));
    r = Run("Calc.Fine", out cleared);
    Check(r == 0, "method 3, a function that succeeds: 0");
    Check(Method<InstanceFn>(5)(self, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero, 0) == 0, "method 5 without a NetType object: 0");
    Check(Method<CheckFn>(8)(self) == 0, "method 8: the workspace is sound");
    var release = (ReleaseFn)Marshal.GetDelegateForFunctionPointer(dlsym(lib, "Tarvok_NetRelease"), typeof(ReleaseFn));
    Objects(release);
    Check(Calc.Threaded(-5) == 5, "an APL thread calls .NET");
    Live(release);
    Check(Method<CheckFn>(8)(self) == 0, "method 8: the workspace is sound after them");

    // ⎕OFF in APL: the interpreter ends, the program goes on.
    try { Calc.Quit(); } catch (Exception) { }
    for (int i = 0; i < 3000 && Directory.Exists(interpreter); ++i) System.Threading.Thread.Sleep(20);
    Check(!Directory.Exists(interpreter), "⎕OFF ends the interpreter's thread");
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
