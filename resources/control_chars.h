// The control characters of the ASCII code by their usual names: what the line, the
// emulation, the capture and the transfer protocols send, match and display.
#pragma once

constexpr int NUL = 0;
constexpr int SOH = 1;  // XModem 128-byte block
constexpr int STX = 2;  // XModem 1024-byte block
constexpr int EOT = 4;
constexpr int ACK = 6;
constexpr int BEL = 7;
constexpr int BS = 8;
constexpr int TAB = 9;
constexpr int LF = 10;
constexpr int FF = 12;
constexpr int CR = 13;
constexpr int SO = 14;  // shift out: the G1 character set
constexpr int SI = 15;  // shift in: the G0 character set
constexpr int DLE = 16;
constexpr int XON = 17;   // DC1: resume sending
constexpr int XOFF = 19;  // DC3: stop sending
constexpr int NAK = 21;
constexpr int CAN = 24;
constexpr int SUB = 26;  // CP/M end of file, the XModem fill byte
constexpr int ESC = 27;
constexpr int DEL = 127;

// The parity bit, as a line with 7 data bits may set it on the flow-control characters.
constexpr int kParityBit = 0x80;
