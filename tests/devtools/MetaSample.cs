// An assembly whose metadata the Explorer's .NET page tests browse.
namespace Meta.First {
public class Shape {
  public Shape() {}
  public Shape(int sides) { Sides = sides; }
  public int Sides;
  public static int Count;
  public string Name { get; set; }
  public event System.EventHandler Changed;
  public int Area(int scale) { return Sides * scale; }
  public static Shape Make(string name, out int made) { made = 1; return null; }
  protected void Hidden() { if (Changed != null) Changed(this, null); }
}
public class Same { public int InFirst; }
public enum Colour { Red, Green = 5 }
}

namespace Meta.Second {
public class Same { public int InSecond; }
public class Square : Meta.First.Shape {}
public class Listed : System.Collections.ArrayList {}
// A name past what an item shows (300 characters).
public class Looooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooong {}
}

public class Outside {}
