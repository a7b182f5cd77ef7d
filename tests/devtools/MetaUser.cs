// Two assemblies for the Explorer's .NET page: MetaDep (built with DEP)
// and MetaUser, which needs it and is read where MetaDep is not.
#if DEP
namespace Meta.Dep {
public class Base { public int X; }
}
#else
namespace Meta.User {
public class Derived : Meta.Dep.Base { public int Y; }
public class Plain { public int Z; public void Take(Meta.Dep.Base b) {} }
public class Fine { public int W; }
}
#endif
