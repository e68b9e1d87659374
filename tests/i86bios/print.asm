; A test BIOS for the Master 512: it prints its banner through R1 as the
; host's Tube code expects at start-up (text up to a zero byte), waits for
; the host's start byte in R2, asks the host for its OS version by OSBYTE 0
; over R2 and prints the answers.
        cpu 186
        bits 16
        org 0

        jmp start
%include "tube.inc"

start:  bios_start
        mov si, banner
        call print
        mov al, 0                   ; the end of the start-up text
        call r1_send
        call r2_read                ; 0x7F: no code was sent, 0x80: run it
        mov bl, al
        mov al, 0x04                ; OSBYTE with A below 0x80: X, then A
        call r2_send
        mov al, 1                   ; X = 1: the host answers its OS version
        call r2_send
        mov al, 0
        call r2_send
        call r2_read                ; X
        mov bh, al
        mov si, start_text
        call print
        mov al, bl
        call print_hex
        mov si, os_text
        call print
        mov al, bh
        call print_hex
        mov si, end_text
        call print
.idle:  hlt
        jmp .idle

banner:     db 13, 10, "Vantry 80186 test BIOS", 13, 10, 10, 0
start_text: db "Start &", 0
os_text:    db " OS &", 0
end_text:   db 13, 10, 0

        reset_vector start
