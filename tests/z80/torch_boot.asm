; A boot ROM for the Torch interface's Z80, for the tests: it copies itself
; into RAM at its own addresses (reads come from the ROM, writes go to RAM),
; puts its message into RAM at 0x9000, where the ROM overlay reads as zero,
; pages the ROM out through port 6 and sends the message to the host
; through port 0, waiting on the status of port 6 (bit 7: the host has
; room). Then it stops in a loop.

msgram:	equ	0x9000

	org	0
start:	ld	hl, 0
	ld	de, 0
	ld	bc, romend
	ldir			; the ROM into RAM beneath it
	ld	hl, message
	ld	de, msgram
	ld	bc, msgend - message
	ldir			; the message where only RAM can show it
	in	a, (6)		; page the ROM out: from here on RAM answers
	ld	sp, 0x8000
	ld	hl, msgram
next:	ld	a, (hl)
	or	a
	jr	z, done
wait:	in	a, (6)
	and	0x80
	jr	z, wait
	ld	a, (hl)
	out	(0), a
	inc	hl
	jr	next
done:	jr	done

message: db	"TORCH Z80 OK", 13, 10, 0
msgend:
romend:
