// What .NET binding code does with a bound APL variable: it sees only
// IList, IBindingList and ITypedList (the columns as PropertyDescriptors).
using System;
using System.Collections;
using System.Collections.Generic;
using System.ComponentModel;
using System.Text;

namespace Tarvok.Test {

public static class BindProbe {
  static readonly List<string> heard = new List<string>();
  static volatile string later;

  static PropertyDescriptorCollection Columns(object source) {
    return ((ITypedList)source).GetItemProperties(null);
  }

  // The list's name, its columns (name:type) and every cell, read through
  // the columns' PropertyDescriptors: rows apart by |, cells by a comma.
  public static string Rows(object source) {
    var l = (IList)source;
    var props = Columns(source);
    var sb = new StringBuilder(((ITypedList)source).GetListName(null));
    foreach (PropertyDescriptor p in props) sb.Append(' ').Append(p.Name).Append(':').Append(p.PropertyType.Name);
    sb.Append(" =");
    for (int i = 0; i < l.Count; ++i) {
      sb.Append(i == 0 ? " " : " | ");
      for (int j = 0; j < props.Count; ++j) {
        if (j > 0) sb.Append(',');
        sb.Append(props[j].GetValue(l[i]));
      }
    }
    return sb.ToString();
  }

  // A cell set through its column's PropertyDescriptor.
  public static void SetCell(object source, int row, string column, object value) {
    Columns(source).Find(column, false).SetValue(((IList)source)[row], value);
  }

  // Every ListChanged from now on is written down with the count and the
  // first row read again inside the handler.
  public static void Listen(object source) {
    ((IBindingList)source).ListChanged += (s, e) => {
      var l = (IList)s;
      heard.Add(e.ListChangedType + " " + l.Count + " " + (l.Count > 0 ? Columns(s)[0].GetValue(l[0]) : "-"));
    };
  }
  // Every PropertyChanged from now on is written down with its name.
  public static void ListenNames(object source) {
    ((INotifyPropertyChanged)source).PropertyChanged += (s, e) => heard.Add("Property " + e.PropertyName);
  }
  public static string Heard() {
    string r = string.Join("; ", heard);
    heard.Clear();
    return r;
  }

  public static int Insert(object source, int at, object[] row) {
    ((IList)source).Insert(at, row);
    return ((IList)source).Count;
  }
  public static int Add(object source, object item) { return ((IList)source).Add(item); }
  public static int IndexOf(object source, object item) { return ((IList)source).IndexOf(item); }

  // What a call does: "ok" or the exception's type and message.
  static string Try(Action a) {
    try { a(); return "ok"; } catch (Exception e) { return e.GetType().Name + ": " + e.Message.Split('\n')[0]; }
  }
  public static string RemoveAt(object source, int at) { return Try(() => ((IList)source).RemoveAt(at)); }
  public static string TryInsert(object source, int at, object[] row) { return Try(() => ((IList)source).Insert(at, row)); }
  public static string SetItem(object source, int at, object item) { return Try(() => ((IList)source)[at] = item); }
  // The list's items as .NET reads them: value/type, apart by blanks.
  public static string Items(object source) {
    var sb = new StringBuilder();
    foreach (object x in (IList)source) sb.Append(sb.Length > 0 ? " " : "").Append(x).Append('/').Append(x.GetType().Name);
    return sb.ToString();
  }
  public static string Remove(object source, object item) {
    bool done = false;
    string r = Try(() => { done = (bool)source.GetType().GetMethod("RemoveValue").Invoke(source, new[] { item }); });
    return r == "ok" ? (done ? "removed" : "nothing removed") : r;
  }
  public static string Read(object source) {
    string got = null;
    string r = Try(() => got = Rows(source));
    return r == "ok" ? got : r;
  }
  // The list's AddNew and Clear, then the rows read again.
  public static string AddNew(object source) {
    string r = Try(() => ((IBindingList)source).AddNew());
    return r == "ok" ? Read(source) : r;
  }
  public static string Clear(object source) {
    string r = Try(() => ((IList)source).Clear());
    return r == "ok" ? Read(source) : r;
  }
  // One cell as its column's descriptor reads it (a nested table: a list).
  public static object Cell(object source, int row, string column) {
    return Columns(source).Find(column, false).GetValue(((IList)source)[row]);
  }
  public static string Set(object source, int row, string column, object value) {
    return Try(() => SetCell(source, row, column, value));
  }

  // The rows read on a thread of its own; Later is null until it is done.
  public static void ReadOnThread(object source) {
    later = null;
    new System.Threading.Thread(() => { later = Read(source); }).Start();
  }
  // The rows read on a thread of its own, which this method waits for.
  public static string ReadJoined(object source) {
    string got = null;
    var t = new System.Threading.Thread(() => { got = Read(source); });
    t.Start();
    t.Join();
    return got;
  }
  public static string Later { get { return later; } }
}

}  // namespace Tarvok.Test
