; A test BIOS for the Master 512 that moves a block by DMA through R3. It
; puts a short 6502 routine into the host's memory with OSWORD 6, points the
; host's user vector at it and calls it by OSBYTE 0x88 (*CODE). The routine
; claims the Tube, starts a single-byte transfer from the host to 0000:2000
; and writes BLOCK bytes into R3, waiting for each to be taken; the BIOS's
; DMA channel moves each byte from R3 to memory. The BIOS then checks the
; block and prints the outcome.
        cpu 186
        bits 16
        org 0

        jmp start
%include "tube.inc"

HOSTCODE equ 0x0900             ; where the routine goes in the host
USERV    equ 0x0200
BLOCK    equ 200
PATTERN  equ 0xA5
TARGET   equ 0x2000

start:  bios_start
        mov si, banner
        call print
        mov al, 0
        call r1_send
        call r2_read                ; the host's start byte

        ; The routine, byte by byte, then the user vector.
        mov si, routine
        mov di, HOSTCODE
        mov cx, routine_end - routine
.copy:  cs lodsb
        call host_poke
        inc di
        loop .copy
        mov di, USERV
        mov al, HOSTCODE & 0xFF
        call host_poke
        inc di
        mov al, HOSTCODE >> 8
        call host_poke

        ; Clear the target so that only the transfer can fill it.
        mov di, TARGET
        mov cx, BLOCK
        mov al, 0
        rep stosb

        ; OSBYTE 0x88 with A from 0x80 up: X, Y, then A; the host answers
        ; the carry, Y and X once its user vector returns.
        mov al, 0x06
        call r2_send
        mov al, 0
        call r2_send
        call r2_send
        mov al, 0x88
        call r2_send
        call r2_read
        call r2_read
        call r2_read

        ; The block: BLOCK bytes of (index XOR PATTERN).
        mov si, TARGET
        xor cx, cx
.check: lodsb
        mov ah, cl
        xor ah, PATTERN
        cmp al, ah
        jne .bad
        inc cx
        cmp cx, BLOCK
        jne .check
        cmp byte [TARGET + BLOCK], 0    ; and nothing past it
        jne .bad
        mov si, ok_text
        call print
        jmp .idle
.bad:   mov si, bad_text
        call print
        mov al, ch
        call print_hex
        mov al, cl
        call print_hex
        mov si, end_text
        call print
.idle:  hlt
        jmp .idle

; Writes AL into host memory at DI by OSWORD 6: the block is the address
; (four bytes, the I/O processor's own memory) and the byte; it goes over R2
; from its last byte to its first, and no answer comes back.
host_poke:
        push ax
        mov al, 0x08                ; OSWORD
        call r2_send
        mov al, 6
        call r2_send
        mov al, 5                   ; five bytes to the host
        call r2_send
        pop ax
        call r2_send                ; the byte
        mov al, 0xFF
        call r2_send
        call r2_send
        mov ax, di
        xchg al, ah
        call r2_send
        xchg al, ah
        call r2_send
        mov al, 0                   ; none back
        jmp r2_send

; The host's routine, at HOSTCODE (6502 code).
routine:
        db 0xA9, 0xC1               ; claim: LDA #&C1   claim the Tube as 1
        db 0x20, 0x06, 0x04         ;        JSR &0406
        db 0x90, 0xF9               ;        BCC claim
        db 0xA9, 0x01               ;        LDA #1      host to parasite, bytes
        db 0xA2, 0x30               ;        LDX #<address
        db 0xA0, 0x09               ;        LDY #>address
        db 0x20, 0x06, 0x04         ;        JSR &0406
        db 0xA0, 0x00               ;        LDY #0
        db 0x98                     ; next:  TYA
        db 0x49, PATTERN            ;        EOR #PATTERN
        db 0x8D, 0xE5, 0xFE         ;        STA &FEE5   R3
        db 0x2C, 0xE4, 0xFE         ; wait:  BIT &FEE4   until the parasite
        db 0x50, 0xFB               ;        BVC wait    has taken it
        db 0xC8                     ;        INY
        db 0xC0, BLOCK              ;        CPY #BLOCK
        db 0xD0, 0xF0               ;        BNE next
        db 0xA9, 0x81               ;        LDA #&81    release
        db 0x20, 0x06, 0x04         ;        JSR &0406
        db 0x60                     ;        RTS
        times 0x30 - ($ - routine) db 0xEA
        dd TARGET                   ; address: the parasite address, low first
routine_end:

banner:   db 13, 10, "Vantry 80186 DMA test BIOS", 13, 10, 10, 0
ok_text:  db "DMA block OK", 13, 10, 0
bad_text: db "DMA block bad at &", 0
end_text: db 13, 10, 0

        reset_vector start
