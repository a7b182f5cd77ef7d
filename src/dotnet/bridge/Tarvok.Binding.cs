// A bound APL variable as a .NET list: binding code reads and changes it
// through IBindingList and ITypedList (one PropertyDescriptor a column), and
// hears of APL's assignments through ListChanged and PropertyChanged. Every
// read and change is a request to the interpreter, served on its thread.
// A bound namespace is a list of one row whose columns are its variables;
// a collection of namespaces has each row's namespace as a list of its own
// (the cells are read from it by name), and a table's cell holding a matrix
// is a list of its own too.
using System;
using System.Collections;
using System.ComponentModel;
using System.Runtime.CompilerServices;

namespace Tarvok.Bridge {

public static class Binding {
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern object Request(long context, object[] args, out string error);

  // The list of a binding: description {index, tag, kind, name, column
  // names, column types (null: none), item count}.
  public static object Make(long context, object[] d) {
    object[] names = (object[])d[4];
    object[] types = (object[])d[5];
    var tnames = new string[names.Length];
    var ttypes = new Type[names.Length];
    for (int j = 0; j < names.Length; ++j) {
      tnames[j] = names[j] as string ?? "";
      ttypes[j] = types[j] as Type;
    }
    var list = new BoundList(context, Convert.ToInt64(d[0]), Convert.ToInt64(d[1]), Convert.ToInt32(d[2]),
                             (string)d[3], Convert.ToInt32(d[6]));
    list.SetColumns(tnames, ttypes);
    return list;
  }

  // APL assigned the bound variable: the list is now count items long.
  public static void Changed(object list, string name, long count) {
    var b = list as BoundList;
    if (b != null) b.Assigned(name, (int)count);
  }

  // A request: its answer. A binding that has gone (status -3) and APL's
  // errors are exceptions.
  internal static object Ask(BoundList l, int op, int item, object value, int[] path, string name = null) {
    string error;
    object r = Request(l.Context, new object[] { op, l.Index, l.Tag, item, value, path ?? new int[0], name }, out error);
    if (error != null) throw new InvalidOperationException(error);
    Array a = r as Array;
    if (a == null || a.Length != 2) throw new InvalidOperationException("The interpreter's answer is not understood");
    long status = Convert.ToInt64(a.GetValue(0));
    if (status == -3) throw new InvalidOperationException("The APL variable is no longer bound to this list");
    return a.GetValue(1);
  }
}

// One item of a list of rows (a table's row, or a row of a collection).
public sealed class BoundRow {
  public readonly BoundList List;
  public readonly int Index;
  internal BoundRow(BoundList list, int index) { List = list; Index = index; }
  public object this[int column] {
    get { return List.Columns[column].GetValue(this); }
    set { List.Columns[column].SetValue(this, value); }
  }
  public override string ToString() { return List.Name + "[" + Index + "]"; }
}

public sealed class BoundColumn : PropertyDescriptor {
  readonly BoundList list;
  readonly int at;
  readonly Type type;
  internal BoundColumn(BoundList l, int j, string name, Type t) : base(name, null) { list = l; at = j; type = t; }
  public override Type ComponentType { get { return typeof(BoundRow); } }
  public override bool IsReadOnly { get { return false; } }
  public override Type PropertyType { get { return type ?? typeof(object); } }
  public override bool CanResetValue(object component) { return false; }
  public override void ResetValue(object component) { }
  public override bool ShouldSerializeValue(object component) { return false; }

  int RowOf(object component) {
    var r = component as BoundRow;
    if (r == null || r.List != list) throw new ArgumentException("Not a row of this list");
    return r.Index;
  }

  // A value as the column's type (given for the binding) holds it: a
  // failed conversion throws. A character is no number, nor a number a
  // character (the conversion would take the character's code).
  internal object Typed(object v) {
    if (type == null || v == null || type.IsInstanceOfType(v) || !(v is IConvertible)) return v;
    TypeCode to = Type.GetTypeCode(type), from = Type.GetTypeCode(v.GetType());
    bool number_to = to >= TypeCode.SByte && to <= TypeCode.Decimal, number_from = from >= TypeCode.SByte && from <= TypeCode.Decimal;
    if ((from == TypeCode.Char && number_to) || (number_from && to == TypeCode.Char))
      throw new InvalidCastException("A value of type " + v.GetType().Name + " is not of type " + type.Name);
    return Convert.ChangeType(v, type);
  }

  // A cell of the row: a namespace row's variable by name, a table's cell
  // by its path (a matrix there is a list of its own), else from the row.
  public override object GetValue(object component) {
    // An item of a vector is its own value.
    if (list.Kind == 2 && !(component is BoundRow)) return Typed(component);
    int i = RowOf(component);
    object cell;
    if (list.Kind == 3) {
      cell = Binding.Ask(list, 0, -1, null, null, Name);
    } else if (list.Kind == 5) {
      cell = Binding.Ask(list, 8, -1, null, new int[] { i, at });
    } else {
      object row = Binding.Ask(list, list.Kind == 2 ? 6 : 0, i, null, null);
      var space = row as BoundList;
      if (space != null && space.Kind == 3) cell = Binding.Ask(space, 0, -1, null, null, Name);
      else if (list.Kind == 2) cell = row;
      else if (row is string) cell = ((string)row)[at];
      else if (row is Array) cell = ((Array)row).GetValue(at);
      else if (at == 0) cell = row;
      else throw new IndexOutOfRangeException();
    }
    return Typed(cell);
  }

  public override void SetValue(object component, object value) {
    int i = RowOf(component);
    value = Typed(value);
    if (list.Kind == 3) {
      if (Convert.ToInt64(Binding.Ask(list, 3, -1, value, null, Name)) == 0)
        throw new InvalidOperationException("The APL variable " + Name + " takes no value from .NET");
    } else if (list.Kind == 5) {
      Binding.Ask(list, 9, -1, value, new int[] { i, at });
    } else if (list.Kind == 2) {
      Binding.Ask(list, 3, i, value, null);
    } else {
      object row = Binding.Ask(list, 0, i, null, null);
      var space = row as BoundList;
      if (space != null && space.Kind == 3) {
        if (Convert.ToInt64(Binding.Ask(space, 3, -1, value, null, Name)) == 0)
          throw new InvalidOperationException("The APL variable " + Name + " takes no value from .NET");
      } else {
        object[] cells;
        if (row is string) {
          string s = (string)row;
          cells = new object[s.Length];
          for (int k = 0; k < s.Length; ++k) cells[k] = s[k];
        } else if (row is Array) {
          Array a = (Array)row;
          cells = new object[a.Length];
          for (int k = 0; k < a.Length; ++k) cells[k] = a.GetValue(k);
        } else {
          cells = new object[] { row };
        }
        cells[at] = value;
        Binding.Ask(list, 3, i, cells, null);
      }
    }
    list.Raise(new ListChangedEventArgs(ListChangedType.ItemChanged, i, this));
    OnValueChanged(component, EventArgs.Empty);
  }
}

public sealed class BoundList : IBindingList, ITypedList, INotifyPropertyChanged {
  internal readonly long Context;
  internal long Index, Tag;  // a new row's are given once APL made its namespace
  internal readonly int Kind;  // 0 rows, 2 a vector, 3 a namespace, 5 a table
  public readonly string Name;
  internal PropertyDescriptorCollection Columns;
  int count;

  internal BoundList(long context, long index, long tag, int kind, string name, int n) {
    Context = context;
    Index = index;
    Tag = tag;
    Kind = kind;
    Name = name;
    count = Kind == 3 ? 1 : n;
  }

  internal void SetColumns(string[] names, Type[] types) {
    var cols = new BoundColumn[names.Length];
    for (int j = 0; j < cols.Length; ++j) cols[j] = new BoundColumn(this, j, names[j], types[j]);
    Columns = new PropertyDescriptorCollection(cols, true);
  }

  public event ListChangedEventHandler ListChanged;
  public event PropertyChangedEventHandler PropertyChanged;

  internal void Raise(ListChangedEventArgs e) {
    var h = ListChanged;
    if (h != null) h(this, e);
  }

  internal void Assigned(string name, int n) {
    if (Kind == 3) {
      // A variable of the namespace: its row's cell changed.
      Raise(new ListChangedEventArgs(ListChangedType.ItemChanged, 0, Columns.Find(name, false)));
      var p = PropertyChanged;
      if (p != null) p(this, new PropertyChangedEventArgs(name));
      return;
    }
    count = n;
    Raise(new ListChangedEventArgs(ListChangedType.Reset, -1));
    var h = PropertyChanged;
    if (h != null) h(this, new PropertyChangedEventArgs(name));
  }

  // ITypedList
  public string GetListName(PropertyDescriptor[] accessors) { return Name; }
  public PropertyDescriptorCollection GetItemProperties(PropertyDescriptor[] accessors) { return Columns; }

  // IList
  public int Count { get { return count; } }
  public bool IsReadOnly { get { return false; } }
  public bool IsFixedSize { get { return false; } }
  public bool IsSynchronized { get { return false; } }
  public object SyncRoot { get { return this; } }

  public object this[int i] {
    get {
      if (i < 0 || i >= count) throw new ArgumentOutOfRangeException("index");
      return Kind == 2 ? AsItem(Binding.Ask(this, 0, i, null, null)) : new BoundRow(this, i);
    }
    set {
      if (i < 0 || i >= count) throw new ArgumentOutOfRangeException("index");
      if (Kind == 3) throw new NotSupportedException("A namespace's row is set a variable at a time");
      Binding.Ask(this, 3, i, AsItem(value), null);
      Raise(new ListChangedEventArgs(ListChangedType.ItemChanged, i));
    }
  }

  // An item of a vector bound with its items' type, as that type holds it.
  object AsItem(object v) { return Kind == 2 && Columns.Count == 1 ? ((BoundColumn)Columns[0]).Typed(v) : v; }

  public int Add(object value) {
    if (Kind == 3) throw new NotSupportedException("A namespace is one row");
    int at = Convert.ToInt32(Binding.Ask(this, 1, -1, AsItem(value), null));
    count = at + 1;
    Raise(new ListChangedEventArgs(ListChangedType.ItemAdded, at));
    return at;
  }

  // A table's row inserted at index modulo rows + 1.
  public void Insert(int index, object value) {
    if (Kind != 5) throw new NotSupportedException("Rows are inserted into tables only");
    if (index < 0) throw new ArgumentOutOfRangeException("index");
    int at = Convert.ToInt32(Binding.Ask(this, 11, index, value, null));
    ++count;
    Raise(new ListChangedEventArgs(ListChangedType.ItemAdded, at));
  }

  // (A negative index is no item: the request's -1 and -2 stand for a
  // value and for every item.)
  public void RemoveAt(int index) {
    if (index < 0) throw new ArgumentOutOfRangeException("index");
    object done = Binding.Ask(this, 2, index, null, null);
    if (Convert.ToInt64(done) == 0) throw new ArgumentOutOfRangeException("index");
    --count;
    Raise(new ListChangedEventArgs(ListChangedType.ItemDeleted, index));
  }

  // Removes the first item equal to value; false when there is none.
  public bool RemoveValue(object value) {
    object done = Binding.Ask(this, 2, -1, value, null);
    if (Convert.ToInt64(done) == 0) return false;
    --count;
    Raise(new ListChangedEventArgs(ListChangedType.Reset, -1));
    return true;
  }
  public void Remove(object value) { RemoveValue(value); }

  public int IndexOf(object value) { return Convert.ToInt32(Binding.Ask(this, 4, -1, value, null)); }
  public bool Contains(object value) { return IndexOf(value) >= 0; }
  // Every item removed.
  public void Clear() {
    if (Kind == 3) throw new NotSupportedException("A namespace is one row");
    Binding.Ask(this, 2, -2, null, null);
    count = 0;
    Raise(new ListChangedEventArgs(ListChangedType.Reset, -1));
  }

  public void CopyTo(Array array, int index) {
    for (int i = 0; i < count; ++i) array.SetValue(this[i], index + i);
  }
  public IEnumerator GetEnumerator() {
    for (int i = 0; i < count; ++i) yield return this[i];
  }

  // IBindingList
  public bool AllowEdit { get { return true; } }
  public bool AllowNew { get { return Kind != 3; } }
  public bool AllowRemove { get { return true; } }
  public bool SupportsChangeNotification { get { return true; } }
  public bool SupportsSearching { get { return false; } }
  public bool SupportsSorting { get { return false; } }
  public bool IsSorted { get { return false; } }
  public PropertyDescriptor SortProperty { get { return null; } }
  public ListSortDirection SortDirection { get { return ListSortDirection.Ascending; } }
  // A new last item: a row of the prototype (the fill of the others), or in
  // a collection of namespaces a copy of the first row's namespace beside it.
  public object AddNew() {
    if (Kind == 3) throw new NotSupportedException("A namespace is one row");
    int at;
    BoundList first = Kind == 0 && count > 0 ? Binding.Ask(this, 0, 0, null, null) as BoundList : null;
    if (first != null && first.Kind == 3) {
      var row = new BoundList(Context, 0, 0, 3, first.Name, 1);
      var names = new string[first.Columns.Count];
      var types = new Type[names.Length];
      for (int j = 0; j < names.Length; ++j) {
        names[j] = first.Columns[j].Name;
        types[j] = first.Columns[j].PropertyType == typeof(object) ? null : first.Columns[j].PropertyType;
      }
      row.SetColumns(names, types);
      Array made = Binding.Ask(first, 5, -1, row, null) as Array;
      if (made == null || made.Length != 2) throw new InvalidOperationException("The interpreter made no row");
      row.Index = Convert.ToInt64(made.GetValue(0));
      row.Tag = Convert.ToInt64(made.GetValue(1));
      at = Convert.ToInt32(Binding.Ask(this, 1, -1, row, null));
    } else {
      at = Convert.ToInt32(Binding.Ask(this, 1, -2, null, null));
    }
    count = at + 1;
    Raise(new ListChangedEventArgs(ListChangedType.ItemAdded, at));
    return this[at];
  }
  public void AddIndex(PropertyDescriptor property) { }
  public void RemoveIndex(PropertyDescriptor property) { }
  public void ApplySort(PropertyDescriptor property, ListSortDirection direction) { throw new NotSupportedException(); }
  public void RemoveSort() { throw new NotSupportedException(); }
  public int Find(PropertyDescriptor property, object key) { throw new NotSupportedException(); }

  public override string ToString() { return "Tarvok.Bridge.BoundList " + Name; }
}

}  // namespace Tarvok.Bridge
