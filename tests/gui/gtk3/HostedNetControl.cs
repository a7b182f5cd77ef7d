// A .NET program whose APL (CtlLib.dll, written by Bind) shows a Form with a
// NetControl of a Gtk# Button: the program's own handler of the Button's
// Clicked and APL's (bound with 2455⌶) both see a click, APL's closes the
// Form, and Main returns with the interpreter still running. Collections
// made while the Form waits must not wait for the interpreter's thread.
// Each handler tells the OS thread it runs on: APL's setting of the
// Button's Label, like the click, reaches Gtk# on the toolkit's thread.
// Usage: mono hostctl.exe
using System;
using System.Runtime.InteropServices;

public class Watcher {
  [DllImport("libc")] static extern int syscall(int number);
  static int Tid() { return syscall(186); }  // gettid
  // Given the NetControl by APL: its widget, to which the program listens.
  public void Watch(object control) {
    var button = control as Gtk.Button;
    if (button == null) {
      Console.WriteLine("FAIL the control is no Gtk# Button: " + (control == null ? "null" : control.GetType().ToString()));
      return;
    }
    button.AddNotification("label", (o, e) => Console.WriteLine("LABEL " + button.Label + " ON " + Tid()));
    button.Clicked += (s, e) => Console.WriteLine("PROGRAM CLICKED " + button.Label + " ON " + Tid());
    Console.WriteLine("WATCHING " + button.Label);
  }
  public void Ready() {
    Console.WriteLine("READY");
    var t = new System.Threading.Thread(() => {
      for (int i = 0; i < 20; ++i) {
        GC.Collect();
        GC.WaitForPendingFinalizers();
        System.Threading.Thread.Sleep(10);
      }
      Console.WriteLine("COLLECTED");
    });
    t.IsBackground = true;
    t.Start();
  }
}

public static class HostedControl {
  static int Main() {
    Console.WriteLine(Ctl.Show(new Watcher()));
    Console.WriteLine("the host ends");
    return 0;
  }
}
