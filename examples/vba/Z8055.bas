Attribute VB_Name = "Z8055"
' The twenty standard entries of z8055.dll for a spreadsheet macro (VBA 7: Office 2010 and
' later, 32-bit or 64-bit). Import this module (File, Import File...) or paste it into one.
'
' Lib names the DLL: for a 64-bit Office, the z8055.dll of the ZIP's bin-64-bit folder; for a
' 32-bit Office, the one of its bin folder. Write its full path in each Lib "..." below
' (Replace All does it at once), or put its folder on PATH. The Z8055d.dll beside it (the
' simulated board, or the vendor's) is found there.
'
' Channels count from 0, as z8055's command words do: stdea(0) is analog input 1. A label comes
' back as a pointer to Windows-1252 bytes, which Z8055Text copies into a String.
'
'   Debug.Print stdea(0)                       ' analog input 1: 0 to 255
'   stdsad 0, 2.5                              ' 2.5 V to analog output 1
'   stdsb 2, 1                                 ' digital output 3 on
'   Debug.Print Z8055Text(stdnea(0))           ' EA 1 (0..255)
Option Explicit

Public Declare PtrSafe Function stdea Lib "z8055.dll" (ByVal channel As Long) As Long
Public Declare PtrSafe Function stdead Lib "z8055.dll" (ByVal channel As Long) As Double
Public Declare PtrSafe Function stdeas Lib "z8055.dll" (ByVal channel As Long) As Single
Public Declare PtrSafe Function stdsa Lib "z8055.dll" (ByVal channel As Long, ByVal value As Long) As Long
Public Declare PtrSafe Function stdsad Lib "z8055.dll" (ByVal channel As Long, ByVal volts As Double) As Double
Public Declare PtrSafe Function stdsas Lib "z8055.dll" (ByVal channel As Long, ByVal volts As Single) As Single
Public Declare PtrSafe Function stdrsa Lib "z8055.dll" (ByVal channel As Long) As Long
Public Declare PtrSafe Function stdrsad Lib "z8055.dll" (ByVal channel As Long) As Double
Public Declare PtrSafe Function stdrsas Lib "z8055.dll" (ByVal channel As Long) As Single
Public Declare PtrSafe Function stdeb Lib "z8055.dll" (ByVal channel As Long) As Long
Public Declare PtrSafe Function stdsb Lib "z8055.dll" (ByVal channel As Long, ByVal value As Long) As Long
Public Declare PtrSafe Function stdrsb Lib "z8055.dll" (ByVal channel As Long) As Long
Public Declare PtrSafe Function stdnea Lib "z8055.dll" (ByVal channel As Long) As LongPtr
Public Declare PtrSafe Function stdnead Lib "z8055.dll" (ByVal channel As Long) As LongPtr
Public Declare PtrSafe Function stdnsa Lib "z8055.dll" (ByVal channel As Integer) As LongPtr
Public Declare PtrSafe Function stdnsad Lib "z8055.dll" (ByVal channel As Long) As LongPtr
Public Declare PtrSafe Function stdneb Lib "z8055.dll" (ByVal channel As Long) As LongPtr
Public Declare PtrSafe Function stdnsb Lib "z8055.dll" (ByVal channel As Long) As LongPtr
Public Declare PtrSafe Function stdtitre Lib "z8055.dll" () As LongPtr
Public Declare PtrSafe Function stddetail Lib "z8055.dll" () As LongPtr

Private Declare PtrSafe Function lstrlenA Lib "kernel32" (ByVal text As LongPtr) As Long
Private Declare PtrSafe Sub CopyMemory Lib "kernel32" Alias "RtlMoveMemory" _
    (ByRef destination As Any, ByVal source As LongPtr, ByVal length As LongPtr)

' A label's bytes as a String: z8055.dll keeps the text until the same entry is called again,
' so it is copied at once.
Public Function Z8055Text(ByVal text As LongPtr) As String
    Dim length As Long
    length = lstrlenA(text)
    If length = 0 Then Exit Function
    Dim bytes() As Byte
    ReDim bytes(0 To length - 1)
    CopyMemory bytes(0), text, length
    Z8055Text = StrConv(bytes, vbUnicode)
End Function
