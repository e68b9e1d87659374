; A second-processor client for the tests that compare the parasite's run
; ahead with a parasite kept level: it computes in loops of varying length
; (with stores all over a table), sends the host bytes through R1 and R4
; (the host's IRQ), waits now and then for a byte in R2, and logs every
; byte it is sent with where its loops stood, so an interrupt taken one
; instruction earlier or later shows. The log runs round $2000-$2FFF.

        .setcpu "65C02"

Status1 = $FEF8
Data1   = $FEF9
Status2 = $FEFA
Data2   = $FEFB
Data3   = $FEFD
Status4 = $FEFE
Data4   = $FEFF

plog   = $70                    ; the next log entry
pcount = $72                    ; rounds of the main loop, 16 bits
wcount = $74                    ; rounds of the waits that count them

        .segment "CODE"
reset:  ldx #$FF
        txs
        cld
        lda #$00
        sta plog
        sta pcount
        sta pcount+1
        lda #$20
        sta plog+1
        cli

main:   inc pcount
        bne :+
        inc pcount+1
:       lda pcount              ; a loop of 1-64 rounds
        and #63
        tax
        inx
delay:  dex
        bne delay
        ldy pcount              ; stores over a table
        lda pcount+1
        sta $3000,y
        eor #$55
        sta $3100,y

        lda pcount              ; every 4th: a byte to the host in R1
        and #3
        bne nor1
w1:     bit Status1
        bvc w1
        lda pcount
        sta Data1
nor1:
        lda pcount              ; every 16th: one in R4, the host's IRQ
        and #15
        cmp #7
        bne nor4
w4:     bit Status4
        bvc w4
        lda pcount
        sta Data4
nor4:
        lda pcount              ; every 64th: wait for a byte in R2
        and #63
        cmp #33
        bne nor2
w2:     bit Status2
        bpl w2
        lda Data2
        jsr plogit
nor2:
        lda pcount              ; every 64th, half way between: the same wait
        and #63                 ; counting its rounds, once in X and once in
        cmp #1                  ; memory, the flags the same every round: a
        bne nor2x               ; round is never the same as the last
        ldx #0
w2x:    inx
        lda #0
        bit Status2
        bpl w2x
        lda Data2
        jsr plogit
nor2x:
        lda pcount
        and #63
        cmp #17
        bne nor2m
w2m:    inc wcount
        lda #0
        bit Status2
        bpl w2m
        lda Data2
        jsr plogit
nor2m:
        jmp main

irq:    pha
        phx
        phy
        bit Status1
        bpl :+
        lda Data1
        jsr plogit
:       bit Status4
        bpl :+
        lda Data4
        jsr plogit
:       ply
        plx
        pla
        rti

nmi:    pha
        phx
        phy
        lda Data3
        jsr plogit
        ply
        plx
        pla
        rti

; A, the loop count and X (where the delay loop stood) into the log.
plogit: sta (plog)
        ldy #1
        lda pcount
        sta (plog),y
        iny
        txa
        sta (plog),y
        lda plog
        clc
        adc #4
        sta plog
        lda plog+1
        adc #0
        and #$0F
        ora #$20
        sta plog+1
        rts

        .segment "VECTORS"
        .word nmi, reset, irq
