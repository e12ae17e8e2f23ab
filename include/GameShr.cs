// GameShr.cs: the parameter block a sharedmem_addon launcher hands to a game,
// for C# games (Unity, .NET). Needs no unsafe code.
//
// The launcher writes one 1596-byte record into a named shared-memory mapping
// before it starts the game; the game opens it by name, takes a copy once it
// is ready, clears it and releases it:
//
//   GameShrWaitResult waited = GameShrReader.Wait("GameLauncher_Params", 10000);
//   if (waited.Status != GameShrStatus.Ready) throw waited.Error ?? new TimeoutException(waited.Status.ToString());
//   using (GameShrReader reader = waited.Reader) {
//     GameShrValues values = waited.Values;
//     while (reader.ClearHeld() == GameShrClearStatus.Busy) Thread.Sleep(GameShr.PollMs);
//   }
//
// The same code runs on the Linux port, where the block is a file in /dev/shm
// that Open and Wait find by the launcher's name (GameShr.PortPath).
//
// Seven texts, each zero-terminated UTF-8 (read up to the first zero byte,
// never past the field), and one little-endian signed 32-bit integer; see
// GameShr for each field's offset and width.
//
// The launcher holds the block's write lock while it writes the block, and
// TryTake() copies the block under it, so a copy is never part written: on
// Windows a mutex named the block's name followed by GameShr.LockSuffix; on
// the Linux port a lock on the block file's first GameShr.Size bytes (an
// open file description's, fcntl F_OFD_SETLK), which OpenFile() and
// WaitFile() take, and before which a writer takes its turn (the byte at
// GameShr.Size), during which no copy starts. ClearHeld() clears the block
// under the same lock. A launcher that keeps no lock (sharedmem_addon 0.1.0)
// leaves the ready test alone to decide.
using System;
using System.Diagnostics;
using System.IO;
using System.IO.MemoryMappedFiles;
using System.Runtime.InteropServices;
using System.Security.Cryptography;
using System.Text;
using System.Threading;

namespace SharedmemAddon {

/// <summary>
/// The record's layout (its size, and each field's offset and width in bytes), the version of this file,
/// how often a wait looks again, the name of the block's write lock on Windows, and the Linux port's name
/// rule.
/// </summary>
public static class GameShr {
  /// <summary>
  /// The version of the sharedmem_addon package that ships this file, as game_shr.h gives it in
  /// <c>GAME_SHR_VERSION_MAJOR</c>, <c>_MINOR</c> and <c>_PATCH</c>.
  /// </summary>
  public static readonly Version Version = new Version(0, 2, 0);

  /// <summary>The record's size in bytes: every field and the two reserved bytes.</summary>
  public const int Size = 1596;

  /// <summary>The offset of szAuthKey, the launcher's <c>authKey</c>: the session's secret.</summary>
  public const int AuthKeyOffset = 0;
  /// <summary>The width of szAuthKey in bytes, its terminating zero included.</summary>
  public const int AuthKeySize = 520;
  /// <summary>The offset of szIP, the launcher's <c>ip</c>: the server's address.</summary>
  public const int IPOffset = 520;
  /// <summary>The width of szIP in bytes, its terminating zero included.</summary>
  public const int IPSize = 20;
  /// <summary>The offset of szPort, the launcher's <c>port</c>: the server's port, as text.</summary>
  public const int PortOffset = 540;
  /// <summary>The width of szPort in bytes, its terminating zero included.</summary>
  public const int PortSize = 10;
  /// <summary>The offset of szAuthCom, the launcher's <c>authCom</c>.</summary>
  public const int AuthComOffset = 550;
  /// <summary>The width of szAuthCom in bytes, its terminating zero included.</summary>
  public const int AuthComSize = 260;
  /// <summary>The offset of the two reserved bytes: no field; the launcher leaves them zero.</summary>
  public const int ReservedOffset = 810;
  /// <summary>The width of the reserved bytes.</summary>
  public const int ReservedSize = 2;
  /// <summary>The offset of iExtendParam, the launcher's <c>iExtendParam</c>: a little-endian signed 32-bit
  /// integer.</summary>
  public const int IExtendParamOffset = 812;
  /// <summary>The width of iExtendParam in bytes.</summary>
  public const int IExtendParamSize = 4;
  /// <summary>The offset of szExtendParam, the launcher's <c>extendParam</c>.</summary>
  public const int ExtendParamOffset = 816;
  /// <summary>The width of szExtendParam in bytes, its terminating zero included.</summary>
  public const int ExtendParamSize = 260;
  /// <summary>The offset of szWebParam, the launcher's <c>webParam</c>.</summary>
  public const int WebParamOffset = 1076;
  /// <summary>The width of szWebParam in bytes, its terminating zero included.</summary>
  public const int WebParamSize = 260;
  /// <summary>The offset of szPlistParam, the launcher's <c>plistParam</c>.</summary>
  public const int PlistParamOffset = 1336;
  /// <summary>The width of szPlistParam in bytes, its terminating zero included.</summary>
  public const int PlistParamSize = 260;

  /// <summary>How often <see cref="GameShrReader.Wait(string, int)"/> looks again, in milliseconds; a fair
  /// pause before a game clears again after <see cref="GameShrClearStatus.Busy"/>.</summary>
  public const int PollMs = 10;

  /// <summary>
  /// On Windows, what follows the block's name in the name of its write lock, a mutex: the block
  /// "GameLauncher_Params" has the lock "GameLauncher_Params#sharedmem_addon.lock".
  /// </summary>
  public const string LockSuffix = "#sharedmem_addon.lock";

  /// <summary>
  /// The Linux port's name rule (PORT-NAMES.md): the path of the file in /dev/shm that holds the block a
  /// launcher named <paramref name="name"/>. <see cref="GameShrReader.Open(string)"/> and
  /// <see cref="GameShrReader.Wait(string, int)"/> use it there themselves.
  /// </summary>
  /// <param name="name">The launcher's name of the block, up to its first U+0000.</param>
  /// <returns>
  /// The file's absolute path, e.g. "/dev/shm/sharedmem_addon-GameLauncher_Params" for
  /// "GameLauncher_Params"; null for a name that is empty up to its first U+0000, which names no file.
  /// </returns>
  public static string PortPath(string name) {
    const string Folder = "/dev/shm/", Escaped = "sharedmem_addon-", Hashed = "sharedmem_addon=";
    int end = name.IndexOf('\0');
    char[] units = (end < 0 ? name : name.Substring(0, end)).ToCharArray();
    if (units.Length == 0) return null;
    // A lone surrogate counts as U+FFFD, as the system takes it.
    for (int i = 0; i < units.Length; ++i) {
      if (char.IsHighSurrogate(units[i]) && i + 1 < units.Length && char.IsLowSurrogate(units[i + 1])) ++i;
      else if (char.IsSurrogate(units[i])) units[i] = '\uFFFD';
    }
    // The escaped name while the file name fits in 255 bytes; else the hash.
    StringBuilder file = new StringBuilder(Escaped);
    foreach (char unit in units) {
      if (file.Length > 255) break;
      if ((unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') || (unit >= '0' && unit <= '9') || unit == '-' ||
          unit == '_' || unit == '.')
        file.Append(unit);
      else
        file.Append('%').Append(((int)unit).ToString("x4"));
    }
    if (file.Length <= 255) return Folder + file;
    byte[] bytes = new byte[units.Length * 2];
    for (int i = 0; i < units.Length; ++i) {
      bytes[2 * i] = (byte)units[i];
      bytes[2 * i + 1] = (byte)(units[i] >> 8);
    }
    byte[] digest;
    using (SHA256 sha = SHA256.Create()) digest = sha.ComputeHash(bytes);
    return Folder + Hashed + BitConverter.ToString(digest).Replace("-", "").ToLowerInvariant();
  }
}

/// <summary>
/// The record for marshalling (<c>Marshal.PtrToStructure</c>, P/Invoke), each field at its offset in
/// <see cref="GameShr"/>. Texts are zero-terminated UTF-8 (read up to the first zero byte, never past the
/// field).
/// </summary>
// Sequential with Pack = 1 puts every field at its offset: an explicit layout
// cannot, since the runtime places no array at an offset that is not
// pointer-aligned (540, 550, 1076), and fixed buffers need unsafe code.
[StructLayout(LayoutKind.Sequential, Pack = 1, Size = GameShr.Size)]
public struct GameShrBlock {
  /// <summary>The launcher's <c>authKey</c>: the session's secret.</summary>
  [MarshalAs(UnmanagedType.ByValArray, SizeConst = GameShr.AuthKeySize)]
  public byte[] szAuthKey;
  /// <summary>The launcher's <c>ip</c>: the server's address.</summary>
  [MarshalAs(UnmanagedType.ByValArray, SizeConst = GameShr.IPSize)]
  public byte[] szIP;
  /// <summary>The launcher's <c>port</c>: the server's port, as text.</summary>
  [MarshalAs(UnmanagedType.ByValArray, SizeConst = GameShr.PortSize)]
  public byte[] szPort;
  /// <summary>The launcher's <c>authCom</c>.</summary>
  [MarshalAs(UnmanagedType.ByValArray, SizeConst = GameShr.AuthComSize)]
  public byte[] szAuthCom;
  /// <summary>No field: the launcher leaves these two bytes zero.</summary>
  [MarshalAs(UnmanagedType.ByValArray, SizeConst = GameShr.ReservedSize)]
  public byte[] reserved;
  /// <summary>The launcher's <c>iExtendParam</c>, least significant byte first in the block, as a
  /// little-endian host marshals it.</summary>
  public int iExtendParam;
  /// <summary>The launcher's <c>extendParam</c>.</summary>
  [MarshalAs(UnmanagedType.ByValArray, SizeConst = GameShr.ExtendParamSize)]
  public byte[] szExtendParam;
  /// <summary>The launcher's <c>webParam</c>.</summary>
  [MarshalAs(UnmanagedType.ByValArray, SizeConst = GameShr.WebParamSize)]
  public byte[] szWebParam;
  /// <summary>The launcher's <c>plistParam</c>.</summary>
  [MarshalAs(UnmanagedType.ByValArray, SizeConst = GameShr.PlistParamSize)]
  public byte[] szPlistParam;
}

/// <summary>What a block holds, as the game uses it: each text decoded from UTF-8 (bytes that are not UTF-8
/// read as U+FFFD), and the integer.</summary>
public sealed class GameShrValues {
  /// <summary>szAuthKey, the launcher's <c>authKey</c>: the session's secret.</summary>
  public string AuthKey;
  /// <summary>szIP, the launcher's <c>ip</c>: the server's address.</summary>
  public string IP;
  /// <summary>szPort, the launcher's <c>port</c>: the server's port, as text.</summary>
  public string Port;
  /// <summary>szAuthCom, the launcher's <c>authCom</c>.</summary>
  public string AuthCom;
  /// <summary>iExtendParam, the launcher's <c>iExtendParam</c>.</summary>
  public int IExtendParam;
  /// <summary>szExtendParam, the launcher's <c>extendParam</c>.</summary>
  public string ExtendParam;
  /// <summary>szWebParam, the launcher's <c>webParam</c>.</summary>
  public string WebParam;
  /// <summary>szPlistParam, the launcher's <c>plistParam</c>.</summary>
  public string PlistParam;
}

/// <summary>What <see cref="GameShrReader.Wait(string, int)"/> found.</summary>
public enum GameShrStatus {
  /// <summary>The block is written: <see cref="GameShrWaitResult.Values"/> holds all of it.</summary>
  Ready,
  /// <summary>The block is all zero, or changed while it was copied: not written yet.</summary>
  NotWritten,
  /// <summary>No block of that name: not made yet, or closed again.</summary>
  NotFound,
  /// <summary>The system refused to open or map the block: <see cref="GameShrWaitResult.Error"/> says
  /// why.</summary>
  Failed
}

/// <summary>What <see cref="GameShrReader.ClearHeld"/>, the clear under the block's write lock, did.</summary>
public enum GameShrClearStatus {
  /// <summary>The block was not all zero, and now is.</summary>
  Cleared,
  /// <summary>The block was all zero already: left alone, as <see cref="GameShrReader.Clear"/> leaves
  /// it.</summary>
  WasClear,
  /// <summary>A write holds the lock, or is about to: nothing cleared; clear again a moment later.</summary>
  Busy
}

/// <summary>What <see cref="GameShrReader.Wait(string, int)"/> came to.</summary>
public sealed class GameShrWaitResult {
  /// <summary>Whether the block was ready, and if not, why.</summary>
  public readonly GameShrStatus Status;
  /// <summary>On <see cref="GameShrStatus.Ready"/>, the block, held open: clear it
  /// (<see cref="GameShrReader.ClearHeld"/>), then dispose of it; null otherwise.</summary>
  public readonly GameShrReader Reader;
  /// <summary>On <see cref="GameShrStatus.Ready"/>, what the ready copy holds; null otherwise.</summary>
  public readonly GameShrValues Values;
  /// <summary>On <see cref="GameShrStatus.Failed"/>, what failed, in its message; null otherwise.</summary>
  public readonly Exception Error;

  internal GameShrWaitResult(GameShrStatus status, GameShrReader reader, GameShrValues values, Exception error) {
    Status = status;
    Reader = reader;
    Values = values;
    Error = error;
  }
}

/// <summary>
/// A block the game holds open, read and cleared through a view of its <see cref="GameShr.Size"/> bytes,
/// with the block's write lock when it was opened by name or by its file. Dispose of it to let the block go.
/// </summary>
public sealed class GameShrReader : IDisposable {
  private readonly MemoryMappedFile ownedFile;
  private MemoryMappedViewAccessor view;
  // The block's write lock: on Windows its mutex (null when the launcher
  // made none), on the port its file.
  private Mutex writeLock;
  private PortFile portFile;

  /// <summary>
  /// Opens the block named <paramref name="name"/> for reading and writing, as the launcher's module opens
  /// it, with its write lock: on Windows the mapping of that name, on the Linux port its file by the name
  /// rule, as <c>OpenFile(GameShr.PortPath(name))</c> does.
  /// </summary>
  /// <param name="name">The launcher's name of the block, e.g. "GameLauncher_Params".</param>
  /// <returns>The block, held open.</returns>
  /// <exception cref="FileNotFoundException">There is no block of that name: the launcher has not made it
  /// yet, or has closed it.</exception>
  /// <exception cref="UnauthorizedAccessException">The system refuses the block to this process.</exception>
  /// <exception cref="InvalidDataException">On the port: the file of that name is no block, as
  /// <see cref="OpenFile"/> says.</exception>
  /// <exception cref="IOException">The system refuses it otherwise (on the port, as
  /// <see cref="OpenFile"/> does).</exception>
  /// <remarks>Each exception's message says which block and what failed.</remarks>
  public static GameShrReader Open(string name) {
    if (OnPort) return OpenPortName(name);
    GameShrReader reader;
    try {
      reader = Open(() => OpenExisting(name), Named(name));
    } catch (FileNotFoundException e) {
      throw new FileNotFoundException(
          "no block named \"" + name + "\": the launcher has not made it yet, or has closed it", name, e);
    }
    // The launcher makes the lock before the block, so one that is not there
    // now belongs to a launcher that makes none; one this process may not
    // use leaves the ready test alone, as well.
    try {
      Mutex.TryOpenExisting(name + GameShr.LockSuffix, out reader.writeLock);
    } catch (Exception e) when (IsRefusal(e)) {
      reader.writeLock = null;
    }
    return reader;
  }

  // On the Linux port a block is a file in /dev/shm, by the name rule
  // (GameShr.PortPath).
  private static readonly bool OnPort = Environment.OSVersion.Platform == PlatformID.Unix;

  private static GameShrReader OpenPortName(string name) {
    string path = GameShr.PortPath(name);
    try {
      if (path == null) throw new FileNotFoundException("an empty name names no block", name);
      return OpenFile(path);
    } catch (FileNotFoundException e) {
      throw new FileNotFoundException(
          "no block named \"" + name + "\": the launcher has not made it yet, or has closed it", name, e);
    }
  }

  /// <summary>
  /// On the Linux port: opens the block whose file is <paramref name="path"/> for reading and writing,
  /// holding the file's shared flock as the launcher does, so the block lives while the game holds it, as on
  /// Windows, and copies take the block's write lock.
  /// </summary>
  /// <param name="path">The block's file: its absolute path in /dev/shm (<see cref="GameShr.PortPath"/>,
  /// PORT-NAMES.md).</param>
  /// <returns>The block, held open.</returns>
  /// <exception cref="FileNotFoundException">There is no block there, or one that no launcher holds any
  /// more.</exception>
  /// <exception cref="UnauthorizedAccessException">Another user's file holds the name.</exception>
  /// <exception cref="InvalidDataException">The file there is no block: not a regular file, or shorter than
  /// <see cref="GameShr.Size"/> bytes.</exception>
  /// <exception cref="IOException">Any other refusal, a symbolic link at the path among them.</exception>
  public static GameShrReader OpenFile(string path) {
    PortFile file = PortFile.Open(path);
    try {
      GameShrReader reader = Open(() => OpenPath(path), "the block at " + path);
      reader.portFile = file;
      return reader;
    } catch {
      file.Dispose();
      throw;
    }
  }

  /// <summary>
  /// Reads a block through a mapping opened some other way, without the block's write lock.
  /// </summary>
  /// <param name="file">The block's mapping, which the caller keeps and disposes of after this
  /// reader.</param>
  /// <exception cref="UnauthorizedAccessException">The system refuses to map the block's bytes.</exception>
  /// <exception cref="IOException">The mapping cannot be viewed otherwise.</exception>
  public GameShrReader(MemoryMappedFile file) : this(file, false) {}

  private GameShrReader(MemoryMappedFile file, bool owned) {
    try {
      view = file.CreateViewAccessor(0, GameShr.Size, MemoryMappedFileAccess.ReadWrite);
    } catch (Exception e) when (IsRefusal(e)) {
      if (owned) file.Dispose();
      throw Explained("cannot map the block's " + GameShr.Size + " bytes", e);
    }
    ownedFile = owned ? file : null;
  }

  /// <summary>
  /// Opens the block named <paramref name="name"/> as <see cref="Open(string)"/> does and waits until it is
  /// ready, looking again every <see cref="GameShr.PollMs"/>: the game may start before the launcher has
  /// made or written the block. Each look is <see cref="TryTake"/>, under the block's write lock.
  /// </summary>
  /// <param name="name">The launcher's name of the block, e.g. "GameLauncher_Params".</param>
  /// <param name="timeoutMs">How long to wait at most, in milliseconds; <c>Timeout.Infinite</c> for no
  /// limit.</param>
  /// <returns>
  /// <see cref="GameShrStatus.Ready"/>: <see cref="GameShrWaitResult.Reader"/> holds the block open and
  /// <see cref="GameShrWaitResult.Values"/> holds the ready copy. <see cref="GameShrStatus.NotFound"/> and
  /// <see cref="GameShrStatus.NotWritten"/>: the time-out passed first. <see cref="GameShrStatus.Failed"/>,
  /// at once: the system refused, and <see cref="GameShrWaitResult.Error"/> says why.
  /// </returns>
  public static GameShrWaitResult Wait(string name, int timeoutMs) {
    return Wait(() => Open(name), timeoutMs);
  }

  /// <summary>
  /// <see cref="Wait(string, int)"/> for a mapping that <paramref name="open"/> opens some other way,
  /// without the block's write lock.
  /// </summary>
  /// <param name="open">Opens the block's mapping (on the port, e.g. <c>MemoryMappedFile.CreateFromFile</c>
  /// of its file); a <see cref="FileNotFoundException"/> from it means the block is not there yet. The
  /// reader owns and disposes of what it gives.</param>
  /// <param name="timeoutMs">How long to wait at most, in milliseconds; <c>Timeout.Infinite</c> for no
  /// limit.</param>
  /// <returns>As <see cref="Wait(string, int)"/> gives it.</returns>
  public static GameShrWaitResult Wait(Func<MemoryMappedFile> open, int timeoutMs) {
    return Wait(open, "the block", timeoutMs);
  }

  /// <summary>
  /// On the Linux port: <see cref="Wait(string, int)"/> for the block whose file is
  /// <paramref name="path"/>, opened as <see cref="OpenFile"/> opens it; a file there that is no block, or a
  /// symbolic link, gives <see cref="GameShrStatus.Failed"/> at once.
  /// </summary>
  /// <param name="path">The block's file: its absolute path in /dev/shm.</param>
  /// <param name="timeoutMs">How long to wait at most, in milliseconds; <c>Timeout.Infinite</c> for no
  /// limit.</param>
  /// <returns>As <see cref="Wait(string, int)"/> gives it.</returns>
  public static GameShrWaitResult WaitFile(string path, int timeoutMs) {
    return Wait(() => OpenFile(path), timeoutMs);
  }

  private static GameShrWaitResult Wait(Func<MemoryMappedFile> open, string block, int timeoutMs) {
    return Wait(() => Open(open, block), timeoutMs);
  }

  private static GameShrWaitResult Wait(Func<GameShrReader> openReader, int timeoutMs) {
    Stopwatch clock = Stopwatch.StartNew();
    GameShrReader reader = null;
    GameShrStatus status = GameShrStatus.NotFound;
    for (;;) {
      try {
        if (reader == null) reader = openReader();
      } catch (FileNotFoundException) {
        // not made yet
      } catch (Exception e) when (IsRefusal(e)) {
        return new GameShrWaitResult(GameShrStatus.Failed, null, null, e);
      }
      GameShrValues values;
      if (reader != null) {
        if (reader.TryTake(out values)) return new GameShrWaitResult(GameShrStatus.Ready, reader, values, null);
        status = GameShrStatus.NotWritten;
      }
      if (timeoutMs != Timeout.Infinite && clock.ElapsedMilliseconds >= timeoutMs) break;
      Thread.Sleep(GameShr.PollMs);
    }
    if (reader != null) reader.Dispose();
    return new GameShrWaitResult(status, null, null, null);
  }

  /// <summary>
  /// The ready test: takes a copy of the block and a second one right after, and gives the values only when
  /// the two agree and the block is not all zero. The launcher makes the block all zero and then writes all
  /// of it in one copy, so a block that is all zero is not written yet, and one that changes between the
  /// copies is being written. The copies are taken under the block's write lock when the reader has it
  /// (<see cref="Open(string)"/>, <see cref="OpenFile"/>), without waiting: a lock the launcher holds means
  /// the block is being written.
  /// </summary>
  /// <param name="values">The ready copy's values; null when the block is not ready.</param>
  /// <returns>Whether the block is ready; false while it is all zero or being written: look again.</returns>
  public bool TryTake(out GameShrValues values) {
    values = null;
    if (writeLock != null) {
      if (!TakeMutex()) return false;
      try {
        return Take(out values);
      } finally {
        writeLock.ReleaseMutex();
      }
    }
    if (portFile != null) {
      if (!portFile.LockForCopy()) return false;
      try {
        return Take(out values);
      } finally {
        portFile.Unlock();
      }
    }
    return Take(out values);
  }

  private bool Take(out GameShrValues values) {
    byte[] first = ReadBytes(0, GameShr.Size);
    byte[] second = ReadBytes(0, GameShr.Size);
    values = null;
    bool any = false;
    for (int i = 0; i < GameShr.Size; ++i) {
      if (first[i] != second[i]) return false;
      any |= first[i] != 0;
    }
    if (any) values = Decode(first);
    return any;
  }

  /// <summary>The block's values as they are now, without the ready test.</summary>
  /// <returns>What the block holds now, however far written.</returns>
  public GameShrValues Read() {
    return Decode(ReadBytes(0, GameShr.Size));
  }

  /// <summary>A text field as it is now: its bytes up to the first zero (or all of them) as UTF-8; bytes
  /// that are not UTF-8 read as U+FFFD.</summary>
  /// <param name="offset">The field's offset, e.g. <see cref="GameShr.IPOffset"/>.</param>
  /// <param name="width">The field's width, e.g. <see cref="GameShr.IPSize"/>.</param>
  /// <returns>The field's text.</returns>
  public string ReadText(int offset, int width) {
    return TextAt(ReadBytes(offset, width), 0, width);
  }

  /// <summary>iExtendParam as it is now, least significant byte first whatever the host's order.</summary>
  /// <returns>The field's value.</returns>
  public int ReadExtendParam() {
    return Int32At(ReadBytes(GameShr.IExtendParamOffset, GameShr.IExtendParamSize), 0);
  }

  /// <summary>
  /// Zeroes all <see cref="GameShr.Size"/> bytes, without the block's write lock, once the game has taken
  /// its copy, so the secret does not linger; the launcher sees it with <c>isGameShrCleared()</c>. Clear
  /// with <see cref="ClearHeld"/> where the reader has the lock.
  /// </summary>
  /// <returns>True when it cleared the block; false when the block was all zero already: it then does
  /// nothing, so a game that clears before the launcher has written leaves the write to come
  /// alone.</returns>
  public bool Clear() {
    byte[] bytes = ReadBytes(0, GameShr.Size);
    if (Array.TrueForAll(bytes, b => b == 0)) return false;
    byte[] zeros = new byte[GameShr.Size];
    View().WriteArray(0, zeros, 0, zeros.Length);
    return true;
  }

  /// <summary>
  /// <see cref="Clear"/> under the block's write lock, taken as <see cref="TryTake"/> takes it, without
  /// waiting (on the port for writing), so a clear never zeroes part of a write that lands meanwhile.
  /// </summary>
  /// <returns><see cref="GameShrClearStatus.Cleared"/>, <see cref="GameShrClearStatus.WasClear"/>, or
  /// <see cref="GameShrClearStatus.Busy"/>: a lock a writer holds, or on the port a writer's turn or another
  /// game's copy, and nothing is cleared; clear again a moment later.</returns>
  public GameShrClearStatus ClearHeld() {
    if (writeLock != null) {
      if (!TakeMutex()) return GameShrClearStatus.Busy;
      try {
        return ClearStatus();
      } finally {
        writeLock.ReleaseMutex();
      }
    }
    if (portFile != null) {
      if (!portFile.LockForClear()) return GameShrClearStatus.Busy;
      try {
        return ClearStatus();
      } finally {
        portFile.Unlock();
      }
    }
    return ClearStatus();
  }

  // The Windows lock, taken without waiting: false while a writer holds it.
  // One whose holder died is this thread's now.
  private bool TakeMutex() {
    try {
      return writeLock.WaitOne(0);
    } catch (AbandonedMutexException) {
      return true;
    }
  }

  private GameShrClearStatus ClearStatus() {
    return Clear() ? GameShrClearStatus.Cleared : GameShrClearStatus.WasClear;
  }

  /// <summary>Lets the block go: releases the view, and the mapping and the lock's handle when the reader
  /// opened them; on the port the last holder of the block removes its file, as Windows destroys a mapping
  /// with its last handle.</summary>
  public void Dispose() {
    if (view != null) view.Dispose();
    view = null;
    if (ownedFile != null) ownedFile.Dispose();
    if (writeLock != null) writeLock.Dispose();
    writeLock = null;
    if (portFile != null) portFile.Dispose();
    portFile = null;
  }

  private static MemoryMappedFile OpenPath(string path) {
    return MemoryMappedFile.CreateFromFile(path, FileMode.Open, null, 0, MemoryMappedFileAccess.ReadWrite);
  }

  private static MemoryMappedFile OpenExisting(string name) {
    return MemoryMappedFile.OpenExisting(name, MemoryMappedFileRights.ReadWrite);
  }

  private static string Named(string name) {
    return "the block named \"" + name + "\"";
  }

  // A reader that owns what open gives; a refusal says which block and what
  // failed. A FileNotFoundException passes as it is: no block (yet).
  private static GameShrReader Open(Func<MemoryMappedFile> open, string block) {
    MemoryMappedFile file;
    try {
      file = open();
    } catch (Exception e) when (IsRefusal(e) && !(e is FileNotFoundException)) {
      throw Explained("cannot open " + block + " for reading and writing", e);
    }
    return new GameShrReader(file, true);
  }

  // The system's refusals: no such object, no access, any other I/O failure;
  // and a file that is no block.
  private static bool IsRefusal(Exception e) {
    return e is IOException || e is UnauthorizedAccessException || e is InvalidDataException;
  }

  // e again, of the same kind, its message saying what failed and why, when
  // the runtime says why (Mono's message may be empty).
  private static Exception Explained(string what, Exception e) {
    string message = string.IsNullOrEmpty(e.Message) ? what + " (" + e.GetType().Name + ")" : what + ": " + e.Message;
    if (e is UnauthorizedAccessException) return new UnauthorizedAccessException(message, e);
    return new IOException(message, e);
  }

  private static GameShrValues Decode(byte[] block) {
    GameShrValues values = new GameShrValues();
    values.AuthKey = TextAt(block, GameShr.AuthKeyOffset, GameShr.AuthKeySize);
    values.IP = TextAt(block, GameShr.IPOffset, GameShr.IPSize);
    values.Port = TextAt(block, GameShr.PortOffset, GameShr.PortSize);
    values.AuthCom = TextAt(block, GameShr.AuthComOffset, GameShr.AuthComSize);
    values.IExtendParam = Int32At(block, GameShr.IExtendParamOffset);
    values.ExtendParam = TextAt(block, GameShr.ExtendParamOffset, GameShr.ExtendParamSize);
    values.WebParam = TextAt(block, GameShr.WebParamOffset, GameShr.WebParamSize);
    values.PlistParam = TextAt(block, GameShr.PlistParamOffset, GameShr.PlistParamSize);
    return values;
  }

  private static string TextAt(byte[] bytes, int offset, int width) {
    int end = Array.IndexOf(bytes, (byte)0, offset, width);
    return Encoding.UTF8.GetString(bytes, offset, (end < 0 ? offset + width : end) - offset);
  }

  private static int Int32At(byte[] b, int at) {
    return unchecked(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24));
  }

  private byte[] ReadBytes(int offset, int width) {
    byte[] bytes = new byte[width];
    View().ReadArray(offset, bytes, 0, width);
    return bytes;
  }

  private MemoryMappedViewAccessor View() {
    if (view == null) throw new ObjectDisposedException("GameShrReader", "the reader was disposed: its view of the block is released");
    return view;
  }
}


// A block's file on the Linux port, as a game holds it: its own descriptor,
// with the shared flock of a holder, through which copies take the block's
// write lock. Only a regular file of this process's own user at that very
// path (no symbolic link), large enough for a block, is taken, as the
// launcher joins only its user's.
internal sealed class PortFile : IDisposable {
  private const int ReadWrite = 2, NoFollowOpen = 0x20000, CloseOnExec = 0x80000;
  private const int Shared = 1, Exclusive = 2, NoWait = 4;
  private const int GetOfdLock = 36, SetOfdLock = 37;
  private const short ReadLock = 0, WriteLock = 1, Unlocked = 2;
  private const int EmptyPath = 0x1000, NoFollow = 0x100, CurrentFolder = -100, BasicStats = 0x7FF;
  private const int NoEntry = 2, NoAccess = 13, SymbolicLink = 40;

  [StructLayout(LayoutKind.Sequential)]
  private struct Range {
    public short Type, Whence;
    public long Start, Length;
    public int Pid;
  }

  [DllImport("libc.so.6", SetLastError = true)]
  private static extern int open(string path, int flags);
  [DllImport("libc.so.6", SetLastError = true)]
  private static extern int close(int fd);
  [DllImport("libc.so.6", SetLastError = true)]
  private static extern int flock(int fd, int operation);
  [DllImport("libc.so.6", SetLastError = true)]
  private static extern int fcntl(int fd, int command, ref Range range);
  [DllImport("libc.so.6", SetLastError = true)]
  private static extern int statx(int dirfd, string path, int flags, int mask, byte[] buffer);
  [DllImport("libc.so.6")]
  private static extern uint geteuid();
  [DllImport("libc.so.6", SetLastError = true)]
  private static extern int unlink(string path);

  private readonly string path;
  private int fd;

  private PortFile(string path, int fd) {
    this.path = path;
    this.fd = fd;
  }

  public static PortFile Open(string path) {
    string full = Path.GetFullPath(path);
    int fd = open(full, ReadWrite | NoFollowOpen | CloseOnExec);
    if (fd < 0) throw Refusal(full, Marshal.GetLastWin32Error());
    PortFile file = new PortFile(full, fd);
    try {
      if (!file.IsOwn()) throw new UnauthorizedAccessException("another user's file is at " + full);
      // A file nobody holds is a dead launcher's leftover: no block.
      if (flock(fd, Exclusive | NoWait) == 0 || flock(fd, Shared) != 0 || !file.IsLinked())
        throw Refusal(full, NoEntry);
      // A view of a shorter file faults past its end.
      long size;
      if (!file.IsWhole(out size))
        throw new InvalidDataException("the file at " + full + " is no block: " +
                                       (size < 0 ? "not a regular file" : size + " bytes, fewer than a block's " + GameShr.Size));
      return file;
    } catch {
      file.Close();
      throw;
    }
  }

  // The write lock, shared, without waiting: false while a writer holds it
  // or its turn.
  public bool LockForCopy() {
    if (WriterWaits()) return false;
    Range range = Whole(ReadLock);
    return fcntl(fd, SetOfdLock, ref range) == 0;
  }

  // The write lock for writing, without waiting: false while a writer holds
  // it or its turn, or another game copies the block.
  public bool LockForClear() {
    if (WriterWaits()) return false;
    Range range = Whole(WriteLock);
    return fcntl(fd, SetOfdLock, ref range) == 0;
  }

  // Whether a writer holds its turn: the byte past the block, which only
  // writers lock, before the block; it then waits for the copies under way.
  private bool WriterWaits() {
    Range turn = new Range();
    turn.Type = ReadLock;
    turn.Start = GameShr.Size;
    turn.Length = 1;
    return fcntl(fd, GetOfdLock, ref turn) == 0 && turn.Type != Unlocked;
  }

  public void Unlock() {
    Range range = Whole(Unlocked);
    fcntl(fd, SetOfdLock, ref range);
  }

  // The last holder removes the file, as Windows destroys a mapping with its
  // last handle.
  public void Dispose() {
    if (fd < 0) return;
    if (flock(fd, Exclusive | NoWait) == 0 && IsLinked()) unlink(path);
    Close();
  }

  private void Close() {
    close(fd);
    fd = -1;
  }

  private static Range Whole(short type) {
    Range range = new Range();
    range.Type = type;
    range.Length = GameShr.Size;
    return range;
  }

  // A file of this process's user (statx's layout is the same on every
  // architecture).
  private bool IsOwn() {
    byte[] stat = new byte[256];
    return statx(fd, "", EmptyPath, BasicStats, stat) == 0 && BitConverter.ToUInt32(stat, 20) == geteuid();
  }

  // A regular file of at least GameShr.Size bytes; its size, or -1 when it
  // is no regular file.
  private bool IsWhole(out long size) {
    byte[] stat = new byte[256];
    size = -1;
    if (statx(fd, "", EmptyPath, BasicStats, stat) != 0 || (BitConverter.ToUInt16(stat, 28) & 0xF000) != 0x8000)
      return false;
    // stx_size at 40.
    size = BitConverter.ToInt64(stat, 40);
    return size >= GameShr.Size;
  }

  // Whether the descriptor's file is still the one linked at the path: not
  // removed meanwhile, and not reached through a symbolic link (the path's
  // own entry, not what it leads to).
  private bool IsLinked() {
    byte[] held = new byte[256], named = new byte[256];
    if (statx(fd, "", EmptyPath, BasicStats, held) != 0) return false;
    if (statx(CurrentFolder, path, NoFollow, BasicStats, named) != 0) return false;
    // stx_nlink at 16, stx_ino at 32, stx_dev_major and stx_dev_minor at 136.
    return BitConverter.ToUInt32(held, 16) > 0 && BitConverter.ToUInt64(held, 32) == BitConverter.ToUInt64(named, 32) &&
           BitConverter.ToUInt64(held, 136) == BitConverter.ToUInt64(named, 136);
  }

  [DllImport("libc.so.6")]
  private static extern IntPtr strerror(int error);

  private static Exception Refusal(string path, int error) {
    if (error == NoEntry)
      return new FileNotFoundException(
          "no block at " + path + ": the launcher has not made it yet, or has closed it", path);
    string why = "cannot open the block at " + path + " for reading and writing: " +
                 (error == SymbolicLink ? "a symbolic link is there, and a block's file is never one: " : "") +
                 Marshal.PtrToStringAnsi(strerror(error)) + " (error " + error + ")";
    if (error == NoAccess) return new UnauthorizedAccessException(why);
    return new IOException(why);
  }
}

}
