// GameShr.cs: the parameter block a sharedmem_addon launcher hands to a game,
// for C# games (Unity, .NET). Needs no unsafe code.
//
// The launcher writes one 1596-byte record into a named shared-memory mapping
// before it starts the game; the game opens it by name, reads it, clears it
// and releases it:
//
//   using (var reader = GameShrReader.Open("Local\\GameLauncher_Params")) {
//     GameShrValues values = reader.Read();
//     reader.Clear();
//   }
//
// Seven texts, each zero-terminated UTF-8 (read up to the first zero byte,
// never past the field), and one little-endian signed 32-bit integer; see
// GameShr for each field's offset and width.
using System;
using System.IO.MemoryMappedFiles;
using System.Runtime.InteropServices;
using System.Text;

namespace SharedmemAddon {

// Each field's offset and width in bytes, and the record's size.
public static class GameShr {
  public const int Size = 1596;

  public const int AuthKeyOffset = 0, AuthKeySize = 520;
  public const int IPOffset = 520, IPSize = 20;
  public const int PortOffset = 540, PortSize = 10;
  public const int AuthComOffset = 550, AuthComSize = 260;
  public const int ReservedOffset = 810, ReservedSize = 2;  // no field; the launcher leaves it zero
  public const int IExtendParamOffset = 812, IExtendParamSize = 4;
  public const int ExtendParamOffset = 816, ExtendParamSize = 260;
  public const int WebParamOffset = 1076, WebParamSize = 260;
  public const int PlistParamOffset = 1336, PlistParamSize = 260;
}

// The record for marshalling (Marshal.PtrToStructure, P/Invoke). Sequential
// with Pack = 1 puts every field at its offset above: an explicit layout
// cannot, since the runtime places no array at an offset that is not
// pointer-aligned (540, 550, 1076), and fixed buffers need unsafe code.
[StructLayout(LayoutKind.Sequential, Pack = 1, Size = GameShr.Size)]
public struct GameShrBlock {
  [MarshalAs(UnmanagedType.ByValArray, SizeConst = GameShr.AuthKeySize)]
  public byte[] szAuthKey;
  [MarshalAs(UnmanagedType.ByValArray, SizeConst = GameShr.IPSize)]
  public byte[] szIP;
  [MarshalAs(UnmanagedType.ByValArray, SizeConst = GameShr.PortSize)]
  public byte[] szPort;
  [MarshalAs(UnmanagedType.ByValArray, SizeConst = GameShr.AuthComSize)]
  public byte[] szAuthCom;
  [MarshalAs(UnmanagedType.ByValArray, SizeConst = GameShr.ReservedSize)]
  public byte[] reserved;
  public int iExtendParam;
  [MarshalAs(UnmanagedType.ByValArray, SizeConst = GameShr.ExtendParamSize)]
  public byte[] szExtendParam;
  [MarshalAs(UnmanagedType.ByValArray, SizeConst = GameShr.WebParamSize)]
  public byte[] szWebParam;
  [MarshalAs(UnmanagedType.ByValArray, SizeConst = GameShr.PlistParamSize)]
  public byte[] szPlistParam;
}

// What a block holds, as the game uses it.
public sealed class GameShrValues {
  public string AuthKey, IP, Port, AuthCom;
  public int IExtendParam;
  public string ExtendParam, WebParam, PlistParam;
}

// A block the game holds open, read and cleared through a view of its
// GameShr.Size bytes.
public sealed class GameShrReader : IDisposable {
  private readonly MemoryMappedFile ownedFile;
  private MemoryMappedViewAccessor view;

  // Opens the block named name (e.g. "Local\\GameLauncher_Params") for reading
  // and writing, as the launcher's module opens it. Throws
  // FileNotFoundException when there is no block of that name.
  public static GameShrReader Open(string name) {
    MemoryMappedFile file = MemoryMappedFile.OpenExisting(name, MemoryMappedFileRights.ReadWrite);
    try {
      return new GameShrReader(file, true);
    } catch {
      file.Dispose();
      throw;
    }
  }

  // Reads a block through a mapping opened some other way; the caller keeps
  // it and disposes of it after this reader.
  public GameShrReader(MemoryMappedFile file) : this(file, false) {}

  private GameShrReader(MemoryMappedFile file, bool owned) {
    view = file.CreateViewAccessor(0, GameShr.Size, MemoryMappedFileAccess.ReadWrite);
    ownedFile = owned ? file : null;
  }

  public GameShrValues Read() {
    GameShrValues values = new GameShrValues();
    values.AuthKey = ReadText(GameShr.AuthKeyOffset, GameShr.AuthKeySize);
    values.IP = ReadText(GameShr.IPOffset, GameShr.IPSize);
    values.Port = ReadText(GameShr.PortOffset, GameShr.PortSize);
    values.AuthCom = ReadText(GameShr.AuthComOffset, GameShr.AuthComSize);
    values.IExtendParam = ReadExtendParam();
    values.ExtendParam = ReadText(GameShr.ExtendParamOffset, GameShr.ExtendParamSize);
    values.WebParam = ReadText(GameShr.WebParamOffset, GameShr.WebParamSize);
    values.PlistParam = ReadText(GameShr.PlistParamOffset, GameShr.PlistParamSize);
    return values;
  }

  // A text field: its bytes up to the first zero (or all width of them) as
  // UTF-8; bytes that are not UTF-8 read as U+FFFD.
  public string ReadText(int offset, int width) {
    byte[] bytes = ReadBytes(offset, width);
    int length = Array.IndexOf(bytes, (byte)0);
    return Encoding.UTF8.GetString(bytes, 0, length < 0 ? width : length);
  }

  // iExtendParam, least significant byte first whatever the host's order.
  public int ReadExtendParam() {
    byte[] b = ReadBytes(GameShr.IExtendParamOffset, GameShr.IExtendParamSize);
    return unchecked(b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24));
  }

  // Zeroes all GameShr.Size bytes once the game has read them, so the secret
  // does not linger; the launcher sees it with isGameShrCleared().
  public void Clear() {
    byte[] zeros = new byte[GameShr.Size];
    View().WriteArray(0, zeros, 0, zeros.Length);
  }

  public void Dispose() {
    if (view != null) view.Dispose();
    view = null;
    if (ownedFile != null) ownedFile.Dispose();
  }

  private byte[] ReadBytes(int offset, int width) {
    byte[] bytes = new byte[width];
    View().ReadArray(offset, bytes, 0, width);
    return bytes;
  }

  private MemoryMappedViewAccessor View() {
    if (view == null) throw new ObjectDisposedException("GameShrReader");
    return view;
  }
}

}
