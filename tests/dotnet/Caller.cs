// A C# library compiled against an assembly file that Bind wrote from the
// workspace's classes (Filed.dll): it uses them as it would any .NET type.
public static class Caller {
  public static int Run(int x) { return new Filed().Double(x); }
  public static string Nested() { return new Filed.Inner().Where(); }
}
