#pragma once

/** The parameter values one block runs with, read once at its start. */
struct BlockSettings
{
    bool overdriveOn, autoGainOn;
    float outputTrimDb, inputTrimDb;
    float mix; // the processed share, 0 to 1
    float drive;
    float lowPassHz, highPassHz; // the tone corners
    float distrukt;
};
