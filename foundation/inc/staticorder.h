// The order in which the library's static objects are built.
//
// The language leaves open the order of static objects of different source files; the
// library needs a fixed one. Each value below is a GCC init_priority: lower values are
// built first, every one of them before any object without a priority, and destruction
// runs in the reverse order. Every static object whose place matters takes its priority
// from here, so the whole order, and why it is so, can be read in one place:
//
//   101  VirtualMemory          the page source of the string allocator's block pools
//   102  StringAllocator        serves every string, so it is built before any other
//                               object holds one and torn down after the last has gone
//   103  CharacterTables        the blocks of the character-class tables, which are
//                               built by an ordinary object and kept to the very end
//   104  MessageHandlers        the console handler takes standard output as it is when
//                               the process starts, before any other object can show a text
//   105  ErrorReporting         the stop-mode lock and the pool of out-of-memory
//                               exceptions: in place before anything that may raise
//   106  ResourceBase           where message texts are looked up and where the
//                               executable registers as a resource module
//   107  MessageRegistry        its lock exists before the first message registers (all
//                               messages are ordinary objects) and after the last unlinks
//   108  ExecutableRegistration the executable as a neutral resource module, once the
//                               resource base is in place
//   110  ProgramEarly           a program's own objects that must run before every
//                               ordinary object, the library's messages included
//
// The main thread's "no catcher" mark needs no priority: it is made on the first use of
// the thread's catch state (errors.cpp), so it is set before any check can fail, even one
// in an object built ahead of all of these.
#pragma once

namespace TObj::StaticOrder {

inline constexpr int VirtualMemory = 101;
inline constexpr int StringAllocator = 102;
inline constexpr int CharacterTables = 103;
inline constexpr int MessageHandlers = 104;
inline constexpr int ErrorReporting = 105;
inline constexpr int ResourceBase = 106;
inline constexpr int MessageRegistry = 107;
inline constexpr int ExecutableRegistration = 108;
inline constexpr int ProgramEarly = 110;

} // namespace TObj::StaticOrder
