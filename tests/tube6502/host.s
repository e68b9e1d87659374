; A host operating system that keeps the Tube busy from both sides, for the
; tests that compare the parasite's run ahead with a parasite kept level:
; it polls R1 and R2 as the Acorn host code does, logging every byte with
; the system VIA's timer 1, stops polling now and then for a while, and
; sends the parasite bytes through R1 and R4 (its interrupts), R2 (which it
; waits for, after which the host waits for a byte in R1 in a loop across a
; page boundary) and R3 (its NMI). Its IRQ handler logs the parasite's R4 bytes
; (the host's IRQ, with Q set) the same way. The log runs round $1000-$1FFF.

        .setcpu "6502"

TubeStatus1 = $FEE0
TubeData1   = $FEE1
TubeStatus2 = $FEE2
TubeData2   = $FEE3
TubeStatus3 = $FEE4
TubeData3   = $FEE5
TubeStatus4 = $FEE6
TubeData4   = $FEE7
ViaTimer1Low  = $FE44
ViaTimer1High = $FE45
ViaAcr        = $FE4B
ViaIer        = $FE4E

logp  = $70                     ; the next log entry
count = $72                     ; rounds of the main loop

        .segment "CODE"
reset:  sei
        ldx #$FF
        txs
        cld
        lda #$7F                ; no VIA interrupts
        sta ViaIer
        lda #$40                ; timer 1 free-running, for the time stamps
        sta ViaAcr
        lda #$FF
        sta ViaTimer1Low
        sta ViaTimer1High
        lda #$00
        sta logp
        lda #$10
        sta logp+1
        lda #$8F                ; Q, I, J and M
        sta TubeStatus1
        cli

main:   inc count
        ldx #40                 ; the idle loop of the Tube host code
poll:   bit TubeStatus1
        bpl nor1
        lda TubeData1
        jsr log
nor1:   bit TubeStatus2
        bpl nor2
        lda TubeData2
        jsr log
nor2:   dex
        bne poll

        lda count               ; every 4th round: about 500 cycles away
        and #3
        bne nogap
        ldy #100
gap:    dey
        bne gap
nogap:
        lda count               ; every 8th: a byte in R1, the parasite's IRQ
        and #7
        cmp #5
        bne nor1out
        bit TubeStatus1
        bvc nor1out
        lda count
        sta TubeData1
nor1out:
        lda count               ; every 16th: a byte in R2, which it waits for;
        and #15                 ; then the host waits for its next byte in R1
        cmp #9                  ; (with a byte in R2 the parasite is not
        bne nor2out             ; waiting for one from the host)
        bit TubeStatus2
        bvc r2full
        lda count
        sta TubeData2
r2full: jsr r1wait
nor2out:
        lda count               ; every 32nd: a byte in R4, its other IRQ
        and #31
        cmp #17
        bne nor4out
        bit TubeStatus4
        bvc nor4out
        lda count
        sta TubeData4
nor4out:
        lda count               ; every 64th: a byte in R3, its NMI
        and #63
        cmp #41
        bne nor3out
        bit TubeStatus3
        bvc nor3out
        lda count
        sta TubeData3
nor3out:
        jmp main

; A and the timer's low byte into the log.
log:    ldy #0
        sta (logp),y
        iny
        lda ViaTimer1Low
        sta (logp),y
        lda logp
        clc
        adc #2
        sta logp
        lda logp+1
        adc #0
        and #$0F
        ora #$10
        sta logp+1
        rts

irq:    pha
        txa
        pha
        tya
        pha
        bit TubeStatus4
        bpl irqdone
        lda TubeData4
        jsr log
irqdone:
        pla
        tay
        pla
        tax
        pla
        rti

nmi:    rti

; The wait for a byte in R1, a loop that runs across a page boundary: the
; BIT ends the page, the branch back to it lies in the next, so every round
; takes a branch into another page (4 + 4 cycles).
        .segment "PAGEEND"
r1wait: bit TubeStatus1         ; $D0FD-$D0FF
        bpl r1wait              ; $D100: back into page $D0
        rts

        .segment "VECTORS"
        .word nmi, reset, irq
